#pragma once
// Whole-file reads and crash-safe replacement of the robot's stored files. Paths are the
// program's GBK text; they are turned into the UTF-8 names on disk here and nowhere else.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lanxi {

struct FileResult {
    bool ok = false;
    std::string reason;  // why it failed, for tests and a debug log; empty on success
};

// The GBK path as a name on disk.
std::string DiskName(std::string_view gbkPath);

// Far above any file the robot keeps (a keyword library of a million pairs is ~40 MB).
inline constexpr std::size_t kReadLimit = std::size_t{256} << 20;

// Reads the whole file. Only a regular file is read (a FIFO, a device or a folder would
// block, never end or fail half-way), and only up to `limit` bytes: anything else, a
// missing or unreadable file, or a larger one gives ok = false and no bytes.
[[nodiscard]] FileResult ReadWholeFile(const std::string& gbkPath, std::string& bytes,
                                       std::size_t limit = kReadLimit);

// The same for a path that is already the name on disk (UTF-8), no conversion.
[[nodiscard]] FileResult ReadDiskFile(const std::string& diskName, std::string& bytes,
                                      std::size_t limit = kReadLimit);

// Called after the new bytes are written and flushed, just before the rename; returning
// false abandons the replacement (tests use it to stand for a crash at that moment).
using BeforeReplaceHook = std::function<bool(const std::string& gbkPath)>;

// Replaces the file so that a reader, a crash or a full disk sees either the old or the new
// bytes, never a mixture: temporary file in the same folder, flush to disk, rename. Every
// file the robot writes goes through here. A symbolic link of the file's name is replaced
// by the file, never followed: a link planted in a working folder cannot make the robot
// overwrite the file it points to. The folder is not created. A regular file keeps its
// permissions; a new one gets those of a plain write (0666 less the umask).
[[nodiscard]] FileResult ReplaceFileAtomically(const std::string& gbkPath, std::string_view bytes,
                                               const BeforeReplaceHook& beforeReplace = {});
// The same for a path that is already the name on disk (UTF-8).
[[nodiscard]] FileResult ReplaceDiskFileAtomically(const std::string& diskName, std::string_view bytes,
                                                   const BeforeReplaceHook& beforeReplace = {});

// Whether only the effective user can change a folder or file (links followed): it must be
// the user's own and writable by neither its group nor others, as a working folder or a
// plugin must be, since whoever can write there decides what the robot does.
struct OwnershipCheck {
    bool ok = false;
    std::string problem;  // what is wrong, e.g. "writable by group and others (mode 0777)"
    std::string fix;      // a command that mends it, e.g. "chmod go-w '/srv/robot'"
};
OwnershipCheck CheckOwnedByUser(const std::string& diskName);
// Whether a file holding a secret is the user's own and readable by nobody else (links
// followed); `fix` is then the chmod 600 or chown that mends it.
OwnershipCheck CheckPrivateFile(const std::string& diskName);

}  // namespace lanxi

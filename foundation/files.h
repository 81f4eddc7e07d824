#pragma once
// Whole-file reads and crash-safe replacement of the robot's stored files. Paths are the
// program's GBK text; they are turned into the UTF-8 names on disk here and nowhere else.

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

// Reads the whole file. A missing or unreadable file gives ok = false and no bytes.
[[nodiscard]] FileResult ReadWholeFile(const std::string& gbkPath, std::string& bytes);

// Called after the new bytes are written and flushed, just before the rename; returning
// false abandons the replacement (tests use it to stand for a crash at that moment).
using BeforeReplaceHook = std::function<bool(const std::string& gbkPath)>;

// Replaces the file so that a reader, a crash or a full disk sees either the old or the new
// bytes, never a mixture: temporary file in the same folder, flush to disk, rename.
// The folder is not created.
[[nodiscard]] FileResult ReplaceFileAtomically(const std::string& gbkPath, std::string_view bytes,
                                               const BeforeReplaceHook& beforeReplace = {});

}  // namespace lanxi

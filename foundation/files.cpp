#include "foundation/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/charsets.h"
#include "foundation/log.h"

namespace lanxi {
namespace {

class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

FileResult Failure(const char* what, const std::string& path) {
    return {false, std::string(what) + " " + path + ": " + std::strerror(errno)};
}

// The umask without changing it (umask(2) can only read it by setting it, racing other
// threads); 022 when the kernel does not say.
mode_t ProcessUmask() {
    std::string status;
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) status.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
    }
    std::size_t at = status.find("\nUmask:");
    if (at == std::string::npos) return 022;
    return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8)) & 0777;
}

// A file that is there but cannot be used is read as absent; the log says why. (A missing
// file is the normal case for most of them and goes unsaid.)
FileResult Noticed(FileResult result) {
    LogWarning("files", Utf8ToGbk(result.reason) + "; read as absent");
    return result;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string DiskName(std::string_view gbkPath) {
    // Plain ASCII paths need no conversion (and work before any converter is available).
    for (unsigned char c : gbkPath)
        if (c >= 0x80) return GbkToUtf8(gbkPath);
    return std::string(gbkPath);
}

FileResult ReadWholeFile(const std::string& gbkPath, std::string& bytes, std::size_t limit) {
    return ReadDiskFile(DiskName(gbkPath), bytes, limit);
}

FileResult ReadDiskFile(const std::string& name, std::string& bytes, std::size_t limit) {
    bytes.clear();
    // Non-blocking, so that opening a FIFO without a writer returns at once.
    FdCloser fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) return Failure("cannot open", name);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Failure("cannot examine", name);
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return Noticed(Failure("not a regular file", name));
    }
    if (static_cast<std::size_t>(st.st_size) > limit) {
        errno = EFBIG;
        return Noticed(Failure("too large", name));
    }
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return Noticed(Failure("cannot read", name));
        }
        if (bytes.size() + static_cast<std::size_t>(got) > limit) {  // grew while being read
            bytes.clear();
            errno = EFBIG;
            return Noticed(Failure("too large", name));
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return {true, {}};
}

FileResult ReplaceFileAtomically(const std::string& gbkPath, std::string_view bytes,
                                 const BeforeReplaceHook& beforeReplace) {
    return ReplaceDiskFileAtomically(
        DiskName(gbkPath), bytes,
        beforeReplace ? [&](const std::string&) { return beforeReplace(gbkPath); } : BeforeReplaceHook{});
}

namespace {

FileResult ReplaceDisk(const std::string& name, std::string_view bytes, const BeforeReplaceHook& beforeReplace) {
    std::string pattern = name + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    FdCloser fd(::mkstemp(temp.data()));
    if (fd.Get() < 0) return Failure("cannot create a temporary file for", name);
    std::string tempName(temp.data());
    auto abandon = [&](FileResult result) {
        ::unlink(tempName.c_str());
        return result;
    };

    // Keep the permissions of the file being replaced; a new file gets what a plain write
    // would give it (mkstemp's own 0600 is for secrets, which these files are not). A link
    // in its place is not looked through: its target's mode says nothing about our file.
    struct stat st {};
    mode_t mode =
        ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : (0666 & ~ProcessUmask());
    ::fchmod(fd.Get(), mode);

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t put = ::write(fd.Get(), data, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            return abandon(Failure("cannot write", tempName));
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    if (::fsync(fd.Get()) != 0) return abandon(Failure("cannot flush", tempName));
    if (::close(fd.Release()) != 0) return abandon(Failure("cannot close", tempName));
    if (beforeReplace && !beforeReplace(name)) return abandon({false, "replacement abandoned"});
    if (::rename(tempName.c_str(), name.c_str()) != 0) return abandon(Failure("cannot rename onto", name));

    // rename() replaces a link of that name itself, never the file it points to.
    // The rename itself is durable only once the folder is flushed.
    FdCloser folder(::open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get());
    return {true, {}};
}

}  // namespace

FileResult ReplaceDiskFileAtomically(const std::string& name, std::string_view bytes,
                                     const BeforeReplaceHook& beforeReplace) {
    FileResult result = ReplaceDisk(name, bytes, beforeReplace);
    // Names on disk are UTF-8; the log takes the program's text.
    if (!result.ok) LogWarning("files", "saving failed: " + Utf8ToGbk(result.reason));
    return result;
}

namespace {

// Quoted for a POSIX shell, so the fix can be pasted as it is.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) return found->pw_name;
    return std::to_string(uid);
}

// The part both checks share: the file's status and mode text, or the problem when it cannot
// be examined or belongs to someone else (then `fix` holds the chown, for the caller to extend).
bool OwnedByMe(const std::string& name, struct stat& st, OwnershipCheck& check, char (&mode)[8]) {
    if (::stat(name.c_str(), &st) != 0) {
        check.problem = std::string("cannot examine it: ") + std::strerror(errno);
        return false;
    }
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const uid_t me = ::geteuid();
    if (st.st_uid != me) {
        check.problem = "owned by " + UserName(st.st_uid) + ", not by " + UserName(me) + " who runs the robot";
        check.fix = "chown " + UserName(me) + " " + ShellQuoted(name);
        return false;
    }
    return true;
}

}  // namespace

OwnershipCheck CheckOwnedByUser(const std::string& name) {
    OwnershipCheck check;
    struct stat st {};
    char mode[8] = {};
    if (!OwnedByMe(name, st, check, mode)) {
        if (!check.fix.empty() && (st.st_mode & 022)) check.fix += " && chmod go-w " + ShellQuoted(name);
        return check;
    }
    if (st.st_mode & 022) {
        const char* who = (st.st_mode & 022) == 022 ? "group and others" : (st.st_mode & 020 ? "group" : "others");
        check.problem = std::string("writable by ") + who + " (mode " + mode + ")";
        check.fix = "chmod go-w " + ShellQuoted(name);
        return check;
    }
    check.ok = true;
    return check;
}

OwnershipCheck CheckPrivateFile(const std::string& name) {
    OwnershipCheck check;
    struct stat st {};
    char mode[8] = {};
    if (!OwnedByMe(name, st, check, mode)) {
        if (!check.fix.empty()) check.fix += " && chmod 600 " + ShellQuoted(name);
        return check;
    }
    if (st.st_mode & 077) {
        check.problem = std::string("others may read or change it (mode ") + mode + ")";
        check.fix = "chmod 600 " + ShellQuoted(name);
        return check;
    }
    check.ok = true;
    return check;
}

}  // namespace lanxi

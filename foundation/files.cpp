#include "foundation/files.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/text.h"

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

FileResult ReadWholeFile(const std::string& gbkPath, std::string& bytes) {
    bytes.clear();
    std::string name = DiskName(gbkPath);
    FdCloser fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return Failure("cannot open", name);
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return Failure("not a regular file", name);
    }
    // Read straight into the text, sized by the file; a file that grows meanwhile is still
    // read to its end.
    std::size_t used = 0;
    bytes.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t got = ::read(fd.Get(), bytes.data() + used, bytes.size() - used);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return Failure("cannot read", name);
        }
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return {true, {}};
}

FileResult ReplaceFileAtomically(const std::string& gbkPath, std::string_view bytes,
                                 const BeforeReplaceHook& beforeReplace) {
    std::string name = DiskName(gbkPath);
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

    // Keep the permissions of the file being replaced; a new file gets the usual 0644.
    struct stat st {};
    mode_t mode = ::stat(name.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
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
    if (beforeReplace && !beforeReplace(gbkPath)) return abandon({false, "replacement abandoned"});
    if (::rename(tempName.c_str(), name.c_str()) != 0) return abandon(Failure("cannot rename onto", name));

    // The rename itself is durable only once the folder is flushed.
    FdCloser folder(::open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get());
    return {true, {}};
}

}  // namespace lanxi

/*
 * Reads and writes the remembered-account file and pairs it with a credential store. Loading takes
 * the account from the file, and the password from an older file's entry or else from the store.
 * Remembering rewrites the file with the account alone, while the password goes only to the store.
 */
#include "login/remembered_account.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files.h"
#include "foundation/text.h"

namespace lanxi {

// The folder name is UTF-8 on disk; written as GBK like every other literal and converted.
std::string RememberedAccountFolder() { return GbkToUtf8("岚汐配置文件"); }

RememberedLogin ReadRememberedAccount(const std::string& path) {
    // A few dozen bytes when written by the robot; anything but a small regular file counts
    // as no file.
    std::string content;
    RememberedLogin login;
    // A failed or empty read returns both fields empty.
    if (!ReadDiskFile(path, content, 64 * 1024).ok || content.empty()) return login;
    login.Account = TextBetweenEx(content, "号码：", "结束");
    login.Password = TextBetweenEx(content, "密码：", "结束");
    return login;
}

bool WriteRememberedAccount(const std::string& path, std::string_view account) {
    std::string folder = ".";
    if (auto slash = path.rfind('/'); slash != std::string::npos) {
        folder = path.substr(0, slash);
        ::mkdir(folder.c_str(), 0755);  // an existing folder is fine
    }
    // Writing a unique temporary file in the same folder and renaming it over the target means a
    // reader sees either the old file or the whole new one.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    std::string content = std::string("号码：") + std::string(account) + "结束";
    bool ok = true;
    for (std::size_t done = 0; ok && done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs even after a failed write, so the descriptor is released on every path.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

AccountMemory::AccountMemory(std::string folder, CredentialStore& store)
    : m_folder(std::move(folder)), m_store(store) {}

std::string AccountMemory::FilePath() const { return m_folder + "/qq.ini"; }

RememberedLogin AccountMemory::Load() const {
    RememberedLogin login = ReadRememberedAccount(FilePath());
    if (login.Password.empty() && !login.Account.empty())
        if (auto kept = m_store.Load(login.Account)) login.Password = *kept;
    return login;
}

void AccountMemory::Remember(const std::string& account, const std::string& password) {
    (void)WriteRememberedAccount(FilePath(), account);
    // The file result is ignored, and the store is written only when both account and password are
    // present.
    if (!account.empty() && !password.empty()) (void)m_store.Save(account, password);
}

}  // namespace lanxi

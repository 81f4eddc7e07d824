#pragma once
// The remembered account: the file 岚汐配置文件/qq.ini in the working directory holds the
// account number as "号码：" + number + "结束" (GBK, no sections). Files of older versions
// also hold "\r\n密码：" + password + "结束"; that entry is read, and dropped by the next
// write. The password itself now lives in a CredentialStore.

#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace lanxi {

struct RememberedLogin {
    std::string Account;
    std::string Password;  // from an older file or the credential store; may be empty
};

// The folder of the file, relative to the working directory (a UTF-8 name on disk).
std::string RememberedAccountFolder();

// The account entry and an older file's password entry; empty texts when the file is
// missing or holds no entry.
RememberedLogin ReadRememberedAccount(const std::string& path);
// Replaces the file as a whole with the account entry only (temporary file, flush, rename),
// creating its folder when needed. False when it could not be written.
bool WriteRememberedAccount(const std::string& path, std::string_view account);

// The file and the credential store together, as the login window uses them.
class AccountMemory {
public:
    AccountMemory(std::string folder, CredentialStore& store);
    // The remembered account, with the password of an older file or else of the store.
    RememberedLogin Load() const;
    // Writes the account entry and keeps the password in the store (when there is one).
    // Failures are ignored: remembering never stops a login.
    void Remember(const std::string& account, const std::string& password);
    std::string FilePath() const;

private:
    std::string m_folder;
    CredentialStore& m_store;
};

}  // namespace lanxi

#pragma once
// The remembered account: the file 岚汐配置文件/qq.ini in the working folder holds the
// account number as "号码：" + number + "结束" (GBK, no sections). Files of older versions
// also hold "\r\n密码：" + password + "结束"; that entry is read so that it can be moved
// into the credential store.

#include <string>
#include <string_view>

namespace lanxi {

struct RememberedLogin {
    std::string Account;
    std::string Password;  // from an older file only; usually empty
};

// The file's path (GBK) below the working folder `folder` ("" or ending in "/").
std::string RememberedAccountFile(const std::string& folder);

// The account entry and an older file's password entry; empty texts when the file is
// missing or holds no entry.
RememberedLogin ReadRememberedAccount(const std::string& gbkPath);

// Replaces the file as a whole with the account entry only, creating its folder when
// needed. False when it could not be written.
bool WriteRememberedAccount(const std::string& gbkPath, std::string_view account);

}  // namespace lanxi

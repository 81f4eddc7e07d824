#pragma once
// The one credential policy of every front end: which account is offered, where its password
// comes from, and what is kept after a sign-in.
//
// - The account is the one asked for on the command line, else the remembered one.
// - The password is the environment's (LANXI_PASSWORD), else an older qq.ini's, else the
//   Secret Service's; with none the front end asks the person (PasswordSource::Typed).
// - The account is remembered before the attempt; a typed password (or one found in an older
//   qq.ini) is kept in the Secret Service only after a successful sign-in; the environment's
//   is never kept anywhere.

#include <optional>
#include <string>

namespace lanxi {

class CredentialStore;

enum class PasswordSource { None, Environment, OldFile, Store, Typed };

struct LoginPrefill {
    std::string Account;
    std::string Password;  // GBK; empty with PasswordSource::None
    PasswordSource Source = PasswordSource::None;
};

// Reads LANXI_PASSWORD (UTF-8) once and removes it from the process environment, so that no
// program the robot starts ever sees it. Call it first thing in main, before any thread.
std::optional<std::string> TakeEnvironmentPassword();

// The password kept in a file (UTF-8, its first line; a trailing CR LF or LF is not part of
// it), for a robot started by a service manager. The file must be a regular file of this
// user that no one else may read or write (mode 0600 or 0400), like an ssh key: nullopt
// with `error` set otherwise, or when it is empty. Returns GBK, as TakeEnvironmentPassword.
std::optional<std::string> ReadPasswordFile(const std::string& diskPath, std::string& error);

class CredentialPolicy {
public:
    // `folder` is the working folder ("" or ending in "/") holding 岚汐配置文件/qq.ini.
    CredentialPolicy(std::string folder, CredentialStore& store, std::optional<std::string> environmentPassword);

    // What the login offers for `accountOption` ("" for the remembered account). The Secret
    // Service is not asked when the environment already gives the password.
    LoginPrefill Prefill(const std::string& accountOption) const;

    // Remembers the account before the attempt. An older file's password entry for the same
    // account is kept until it has been moved into the Secret Service.
    void BeforeAttempt(const std::string& account);

    // After a successful sign-in: a typed password, or one from an older qq.ini, goes into
    // the Secret Service (when there is one). An older file is rewritten without its password
    // entry in every case; the log says whether it was moved or dropped.
    void AfterSuccess(const std::string& account, const std::string& password, PasswordSource source);

    std::string RememberedFile() const;

private:
    std::string m_folder;
    CredentialStore& m_store;
    std::optional<std::string> m_environmentPassword;
};

}  // namespace lanxi

/*
 * Takes the password from the environment or from a password file, and wipes every plaintext copy
 * it stops using with OPENSSL_cleanse. CredentialPolicy decides what the login offers: Prefill
 * picks the account and a password from the environment, the remembered-account file or the
 * credential store. BeforeAttempt records the account before a sign-in; AfterSuccess, run only
 * after a successful one, saves a typed or file password into the store and rewrites the
 * remembered file without its password entry. Each of the three reads the remembered file again
 * rather than keeping it between calls.
 */
#include "app/credentials.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "foundation/charsets.h"
#include "foundation/log.h"
#include "login/remembered_account.h"
#include "platform/credential_store.h"

namespace lanxi {

// Only the first call can see the variable, because it is removed before returning; an empty value
// is removed too and yields nullopt.
std::optional<std::string> TakeEnvironmentPassword() {
    const char* value = std::getenv("LANXI_PASSWORD");
    if (!value) return std::nullopt;
    std::string utf8 = value;
    // Wipe the bytes in place before the entry goes: the environment block stays mapped.
    OPENSSL_cleanse(const_cast<char*>(value), utf8.size());
    ::unsetenv("LANXI_PASSWORD");
    if (utf8.empty()) return std::nullopt;
    // The GBK copy is returned; the UTF-8 copy is wiped before it is freed.
    std::string password = Utf8ToGbk(utf8);
    OPENSSL_cleanse(utf8.data(), utf8.size());
    return password;
}

std::optional<std::string> ReadPasswordFile(const std::string& diskPath, std::string& error) {
    // Opened first and checked through the descriptor, so the file checked is the file read.
    int fd = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = diskPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    std::string utf8;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = diskPath + ": not a regular file";
    } else if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        error = diskPath + ": others may read or change it; make it yours alone (chmod 600)";
    } else {
        char buffer[4096];
        ssize_t got = 0;
        // A password is short: the first 4 KiB hold its line or the file is not one.
        while ((got = ::read(fd, buffer + utf8.size(), sizeof buffer - utf8.size())) > 0) {
            utf8.assign(buffer, utf8.size() + static_cast<std::size_t>(got));
            if (utf8.size() == sizeof buffer) break;
        }
        OPENSSL_cleanse(buffer, sizeof buffer);
        if (got < 0) error = diskPath + ": " + std::strerror(errno);
    }
    ::close(fd);
    if (!error.empty()) {
        OPENSSL_cleanse(utf8.data(), utf8.size());
        return std::nullopt;
    }
    // Only the first line counts. For "secret\r\nmore" the newline is at 7, the CR before it moves
    // the end to 6, and the password is "secret".
    std::size_t end = utf8.find('\n');
    if (end == std::string::npos) end = utf8.size();
    if (end > 0 && utf8[end - 1] == '\r') --end;
    if (end == 0) {
        OPENSSL_cleanse(utf8.data(), utf8.size());
        error = diskPath + ": no password in its first line";
        return std::nullopt;
    }
    std::string password = Utf8ToGbk(std::string_view(utf8).substr(0, end));
    OPENSSL_cleanse(utf8.data(), utf8.size());
    return password;
}

CredentialPolicy::CredentialPolicy(std::string folder, CredentialStore& store,
                                   std::optional<std::string> environmentPassword)
    : m_folder(std::move(folder)), m_store(store), m_environmentPassword(std::move(environmentPassword)) {}

std::string CredentialPolicy::RememberedFile() const { return RememberedAccountFile(m_folder); }

LoginPrefill CredentialPolicy::Prefill(const std::string& accountOption) const {
    RememberedLogin remembered = ReadRememberedAccount(RememberedFile());
    LoginPrefill prefill;
    // An account given on the command line wins over the remembered one, even when it differs.
    prefill.Account = accountOption.empty() ? remembered.Account : accountOption;
    if (m_environmentPassword) {
        prefill.Password = *m_environmentPassword;
        prefill.Source = PasswordSource::Environment;
    } else if (!prefill.Account.empty() && prefill.Account == remembered.Account && !remembered.Password.empty()) {
        prefill.Password = remembered.Password;
        prefill.Source = PasswordSource::OldFile;
    } else if (!prefill.Account.empty()) {
        if (std::optional<std::string> kept = m_store.Load(prefill.Account)) {
            prefill.Password = *kept;
            prefill.Source = PasswordSource::Store;
        }
    }
    // Source stays None with an empty password when no branch found one, and the front end then
    // asks for it.
    OPENSSL_cleanse(remembered.Password.data(), remembered.Password.size());
    return prefill;
}

void CredentialPolicy::BeforeAttempt(const std::string& account) {
    RememberedLogin remembered = ReadRememberedAccount(RememberedFile());
    OPENSSL_cleanse(remembered.Password.data(), remembered.Password.size());
    // Already the file's account: nothing to write (and an older file's password stays until
    // it has reached the credential store).
    if (remembered.Account == account) return;
    // A failed write is only logged; the sign-in attempt goes on.
    if (!WriteRememberedAccount(RememberedFile(), account))
        LogWarning("files", "cannot remember the account in " + RememberedFile());
}

void CredentialPolicy::AfterSuccess(const std::string& account, const std::string& password,
                                    PasswordSource source) {
    bool kept = false;
    // The environment's and the store's own passwords are never saved again; an unavailable store
    // keeps `kept` false.
    if ((source == PasswordSource::Typed || source == PasswordSource::OldFile) && !account.empty() &&
        !password.empty() && m_store.Available()) {
        kept = m_store.Save(account, password);
        if (!kept) LogWarning("session", "the credential store refused the password");
    }
    // An older file's password entry never outlives the first sign-in: it has either reached
    // the store by now or is dropped (typed again next time), whatever the password's source.
    RememberedLogin remembered = ReadRememberedAccount(RememberedFile());
    // Without a password entry there is nothing to drop and nothing is logged.
    const bool entry = !remembered.Password.empty();
    OPENSSL_cleanse(remembered.Password.data(), remembered.Password.size());
    if (!entry) return;
    if (!WriteRememberedAccount(RememberedFile(), account)) {
        LogWarning("files", "cannot rewrite " + RememberedFile() + " without its password entry");
        return;
    }
    // The log tells three cases apart: the file's password moved into the store, a typed password
    // kept while the file's entry was dropped, or the entry dropped with nothing kept.
    if (source == PasswordSource::OldFile && kept)
        LogInfo("files", "the password of " + RememberedFile() + " was moved into the credential store");
    else if (kept)
        LogInfo("files", "the password entry of " + RememberedFile() +
                             " was dropped; the password typed is kept in the credential store");
    else
        LogWarning("files", "the password entry of " + RememberedFile() +
                                " was dropped (no credential store kept it); it is asked for at the next sign-in");
}

}  // namespace lanxi

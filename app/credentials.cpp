#include "app/credentials.h"

#include <cstdlib>

#include <openssl/crypto.h>

#include "foundation/log.h"
#include "foundation/text.h"
#include "login/remembered_account.h"
#include "platform/credential_store.h"

namespace lanxi {

std::optional<std::string> TakeEnvironmentPassword() {
    const char* value = std::getenv("LANXI_PASSWORD");
    if (!value) return std::nullopt;
    std::string utf8 = value;
    // Wipe the bytes in place before the entry goes: the environment block stays mapped.
    OPENSSL_cleanse(const_cast<char*>(value), utf8.size());
    ::unsetenv("LANXI_PASSWORD");
    if (utf8.empty()) return std::nullopt;
    std::string password = Utf8ToGbk(utf8);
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
    OPENSSL_cleanse(remembered.Password.data(), remembered.Password.size());
    return prefill;
}

void CredentialPolicy::BeforeAttempt(const std::string& account) {
    RememberedLogin remembered = ReadRememberedAccount(RememberedFile());
    bool keepOldEntry = remembered.Account == account && !remembered.Password.empty();
    OPENSSL_cleanse(remembered.Password.data(), remembered.Password.size());
    // An older file's password stays until it has reached the credential store.
    if (keepOldEntry) return;
    if (!WriteRememberedAccount(RememberedFile(), account))
        LogWarning("files", "cannot remember the account in " + RememberedFile());
}

void CredentialPolicy::AfterSuccess(const std::string& account, const std::string& password,
                                    PasswordSource source) {
    if (source != PasswordSource::Typed && source != PasswordSource::OldFile) return;
    if (account.empty() || password.empty()) return;
    if (!m_store.Available()) return;  // nothing can keep it; an older file keeps its entry
    if (!m_store.Save(account, password)) {
        LogWarning("session", "the credential store refused the password");
        return;
    }
    if (source == PasswordSource::OldFile && !WriteRememberedAccount(RememberedFile(), account))
        LogWarning("files", "cannot rewrite " + RememberedFile() + " without its password entry");
}

}  // namespace lanxi

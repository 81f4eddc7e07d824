#pragma once
// Where a remembered password is kept: the desktop's Secret Service when the session bus
// offers one, otherwise nowhere. A password never goes into a file, a log line, the
// terminal or a process's arguments.

#include <memory>
#include <optional>
#include <string>

namespace lanxi {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // False when there is no store: passwords are then not remembered.
    virtual bool Available() = 0;
    // The password (GBK) kept for the account, or nullopt.
    virtual std::optional<std::string> Load(const std::string& account) = 0;
    // Keeps the password (GBK) under the account number; false when it could not.
    virtual bool Save(const std::string& account, const std::string& password) = 0;
    virtual void Forget(const std::string& account) = 0;
};

// The Secret Service through libsecret. Without a session bus, or with no service on it, the
// store is unavailable and remembers nothing (it never waits for one to appear).
std::unique_ptr<CredentialStore> MakeSecretServiceStore();

// A store that keeps nothing.
class NoCredentialStore : public CredentialStore {
public:
    bool Available() override { return false; }
    std::optional<std::string> Load(const std::string&) override { return std::nullopt; }
    bool Save(const std::string&, const std::string&) override { return false; }
    void Forget(const std::string&) override {}
};

}  // namespace lanxi

#include "platform/credential_store.h"

#include <cstdlib>
#include <filesystem>

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include "foundation/text.h"

namespace lanxi {
namespace {

const SecretSchema* PasswordSchema() {
    static const SecretSchema schema = {
        "net.lanxi.QQPassword",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { if (error) g_error_free(error); }
};

// GIO would otherwise try to autolaunch a bus; with no address and no socket there is none.
bool SessionBusConfigured() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

// True when something owns the Secret Service name or the bus can start it.
bool SecretServiceOnBus() {
    if (!SessionBusConfigured()) return false;
    ErrorHolder err;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error);
    if (!bus) return false;
    bool found = false;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (owner) {
        gboolean has = FALSE;
        g_variant_get(owner, "(b)", &has);
        found = has;
        g_variant_unref(owner);
    }
    if (!found) {
        GVariant* names = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
            nullptr);
        if (names) {
            GVariantIter* iter = nullptr;
            const char* name = nullptr;
            g_variant_get(names, "(as)", &iter);
            while (g_variant_iter_next(iter, "&s", &name))
                if (std::string_view(name) == "org.freedesktop.secrets") found = true;
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    g_object_unref(bus);
    return found;
}

class SecretServiceStore : public CredentialStore {
public:
    bool Available() override {
        if (!m_checked) {
            m_available = SecretServiceOnBus();
            m_checked = true;
        }
        return m_available;
    }

    std::optional<std::string> Load(const std::string& account) override {
        if (!Available()) return std::nullopt;
        ErrorHolder err;
        gchar* secret = secret_password_lookup_sync(PasswordSchema(), nullptr, &err.error, "account",
                                                    account.c_str(), nullptr);
        if (!secret) return std::nullopt;
        std::string password = Utf8ToGbk(secret);
        secret_password_free(secret);
        return password;
    }

    bool Save(const std::string& account, const std::string& password) override {
        if (!Available()) return false;
        ErrorHolder err;
        std::string label = GbkToUtf8("岚汐 QQ 密码 ") + account;
        std::string utf8 = GbkToUtf8(password);
        gboolean ok = secret_password_store_sync(PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 utf8.c_str(), nullptr, &err.error, "account", account.c_str(),
                                                 nullptr);
        OPENSSL_cleanse(utf8.data(), utf8.size());
        return ok;
    }

    void Forget(const std::string& account) override {
        if (!Available()) return;
        ErrorHolder err;
        secret_password_clear_sync(PasswordSchema(), nullptr, &err.error, "account", account.c_str(), nullptr);
    }

private:
    bool m_checked = false;
    bool m_available = false;
};

}  // namespace

std::unique_ptr<CredentialStore> MakeSecretServiceStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace lanxi

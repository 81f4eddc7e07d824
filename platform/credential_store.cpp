/*
 * Keeps account passwords in the desktop Secret Service through libsecret, which is loaded at run
 * time. Secret() resolves the function table once, SecretServiceOnBus asks the session bus whether
 * the service is there, and SecretServiceStore wraps the calls. Available runs the bus check once
 * and caches the answer, and Load and Save call it first. Each of those bus actions goes through
 * WithDeadline, so none waits past three seconds. Passwords are GBK for callers and UTF-8 inside
 * the store.
 */
#include "platform/credential_store.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include "foundation/charsets.h"
#include "foundation/log.h"
#include "foundation/on_demand_library.h"

namespace lanxi {
namespace {

// libsecret and the GLib it stands on are loaded when the Secret Service is first asked
// for, so a robot without a desktop session never holds them.
struct SecretApi {
    // Members initialise in declaration order, so the library is opened before any Get below looks
    // up a symbol.
    OnDemandLibrary library{{"libsecret-1.so.0"}};
    decltype(&g_error_free) errorFree = library.Get<decltype(&g_error_free)>("g_error_free");
    decltype(&g_bus_get_sync) busGet = library.Get<decltype(&g_bus_get_sync)>("g_bus_get_sync");
    decltype(&g_dbus_connection_call_sync) call =
        library.Get<decltype(&g_dbus_connection_call_sync)>("g_dbus_connection_call_sync");
    decltype(&g_variant_new) variantNew = library.Get<decltype(&g_variant_new)>("g_variant_new");
    decltype(&g_variant_get) variantGet = library.Get<decltype(&g_variant_get)>("g_variant_get");
    decltype(&g_variant_unref) variantUnref = library.Get<decltype(&g_variant_unref)>("g_variant_unref");
    decltype(&g_variant_iter_next) iterNext = library.Get<decltype(&g_variant_iter_next)>("g_variant_iter_next");
    decltype(&g_variant_iter_free) iterFree = library.Get<decltype(&g_variant_iter_free)>("g_variant_iter_free");
    decltype(&g_object_unref) objectUnref = library.Get<decltype(&g_object_unref)>("g_object_unref");
    decltype(&secret_password_lookup_sync) lookup =
        library.Get<decltype(&secret_password_lookup_sync)>("secret_password_lookup_sync");
    decltype(&secret_password_free) passwordFree = library.Get<decltype(&secret_password_free)>("secret_password_free");
    decltype(&secret_password_store_sync) store =
        library.Get<decltype(&secret_password_store_sync)>("secret_password_store_sync");
    decltype(&secret_password_clear_sync) clear =
        library.Get<decltype(&secret_password_clear_sync)>("secret_password_clear_sync");

    // All or nothing: one missing symbol makes Secret() return null.
    bool Complete() const {
        return errorFree && busGet && call && variantNew && variantGet && variantUnref && iterNext && iterFree &&
               objectUnref && lookup && passwordFree && store && clear;
    }
};

// Null when the library or one of its functions is missing: no Secret Service then.
const SecretApi* Secret() {
    // A function-local static initialises once, even when first reached from several threads, and
    // a failed load is cached too, so it is never retried.
    static SecretApi* api = [] {
        auto* loaded = new SecretApi;  // kept for the life of the process, like the library
        return loaded->Complete() ? loaded : nullptr;
    }();
    return api;
}

// A valid GVariant type string such as "(b)" serves as the type itself, as GLib allows.
const GVariantType* VariantType(const char* text) { return reinterpret_cast<const GVariantType*>(text); }

const SecretSchema* PasswordSchema() {
    // Lookup, store and clear all use this schema with the single "account" attribute, so each
    // account number addresses one item; the null-named entry ends the attribute list.
    static const SecretSchema schema = {
        "net.lanxi.QQPassword",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Used only after Available(), so Secret() is non-null when the destructor runs.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) Secret()->errorFree(error);
    }
};

// GIO would otherwise try to autolaunch a bus; with no address and no socket there is none.
bool SessionBusConfigured() {
    // A non-empty address is enough; otherwise the bus socket under $XDG_RUNTIME_DIR must exist.
    // The error_code overload keeps `exists` from throwing.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

// True when something owns the Secret Service name or the bus can start it.
bool SecretServiceOnBus() {
    if (!SessionBusConfigured()) return false;
    const SecretApi* api = Secret();
    if (!api) return false;
    ErrorHolder err;
    GDBusConnection* bus = api->busGet(G_BUS_TYPE_SESSION, nullptr, &err.error);
    if (!bus) return false;
    bool found = false;
    // A null reply (error or 2000 ms time-out) leaves `found` false and falls through to the
    // activatable names.
    GVariant* owner = api->call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", api->variantNew("(s)", "org.freedesktop.secrets"), VariantType("(b)"),
                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (owner) {
        gboolean has = FALSE;
        api->variantGet(owner, "(b)", &has);
        found = has;
        api->variantUnref(owner);
    }
    if (!found) {
        // A service that is not running but that the bus can start also counts.
        GVariant* names = api->call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ListActivatableNames", nullptr, VariantType("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000,
                                    nullptr, nullptr);
        if (names) {
            GVariantIter* iter = nullptr;
            const char* name = nullptr;
            api->variantGet(names, "(as)", &iter);
            // "&s" borrows each string from `names`, so the comparison must happen before the
            // variant is unreferenced.
            while (api->iterNext(iter, "&s", &name))
                if (std::string_view(name) == "org.freedesktop.secrets") found = true;
            api->iterFree(iter);
            api->variantUnref(names);
        }
    }
    api->objectUnref(bus);
    return found;
}

// Runs `work` on a thread of its own and waits at most `limit` for it. A session bus that
// accepts a connection and never answers would otherwise hold start-up forever; such a
// call is left behind on its thread and its result ignored.
template <typename Result>
std::optional<Result> WithDeadline(std::chrono::milliseconds limit, std::function<Result()> work) {
    // Shared through a shared_ptr so that a worker finishing after the deadline still has its
    // mutex and slot once the caller has returned.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        Result result = work();
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate also covers a result stored before the wait began.
    shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); });
    // Empty when time ran out; a later result is stored on the shared state and never read.
    return std::move(shared->result);
}

constexpr std::chrono::seconds kBusLimit{3};

class SecretServiceStore : public CredentialStore {
public:
    bool Available() override {
        // The first call decides for the object's life; a time-out counts as no store.
        if (!m_checked) {
            std::optional<bool> found = WithDeadline<bool>(kBusLimit, [] { return SecretServiceOnBus(); });
            m_available = found.value_or(false);
            if (!found) LogWarning("session", "the session bus did not answer; passwords are not remembered");
            m_checked = true;
        }
        return m_available;
    }

    std::optional<std::string> Load(const std::string& account) override {
        if (!Available()) return std::nullopt;
        std::optional<std::optional<std::string>> kept =
            WithDeadline<std::optional<std::string>>(kBusLimit, [account]() -> std::optional<std::string> {
                ErrorHolder err;
                gchar* secret =
                    Secret()->lookup(PasswordSchema(), nullptr, &err.error, "account", account.c_str(), nullptr);
                // No stored item and a failed lookup both end as nullopt.
                if (!secret) return std::nullopt;
                std::string password = Utf8ToGbk(secret);
                Secret()->passwordFree(secret);
                return password;
            });
        if (!kept) {
            LogWarning("session", "the Secret Service did not answer in time");
            // `m_checked` stays true, so every later call returns at once without touching the
            // bus.
            m_available = false;
            return std::nullopt;
        }
        return *kept;
    }

    bool Save(const std::string& account, const std::string& password) override {
        if (!Available()) return false;
        std::string utf8 = GbkToUtf8(password);
        // Mutable so that the lambda can wipe its own copy of the password after storing it.
        std::optional<bool> ok = WithDeadline<bool>(kBusLimit, [account, utf8]() mutable {
            ErrorHolder err;
            std::string label = GbkToUtf8("岚汐 QQ 密码 ") + account;
            gboolean stored = Secret()->store(PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), utf8.c_str(),
                                              nullptr, &err.error, "account", account.c_str(), nullptr);
            OPENSSL_cleanse(utf8.data(), utf8.size());
            return stored != FALSE;
        });
        // The caller's UTF-8 copy is wiped too; the lambda wiped the other one.
        OPENSSL_cleanse(utf8.data(), utf8.size());
        if (!ok) LogWarning("session", "the Secret Service did not answer in time");
        // Unlike Load, a time-out here leaves the store available.
        return ok.value_or(false);
    }

    void Forget(const std::string& account) override {
        if (!Available()) return;
        ErrorHolder err;
        // Called directly rather than through WithDeadline; the result and any error are
        // discarded.
        Secret()->clear(PasswordSchema(), nullptr, &err.error, "account", account.c_str(), nullptr);
    }

private:
    std::atomic<bool> m_checked{false};
    std::atomic<bool> m_available{false};
};

}  // namespace

std::unique_ptr<CredentialStore> MakeSecretServiceStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace lanxi

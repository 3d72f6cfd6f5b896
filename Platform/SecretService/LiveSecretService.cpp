#include "Platform/SecretService/LiveSecretService.hpp"

#include <cstring>
#include <string>

#include <libsecret/secret.h>

#include "Toolkit/BundleIdentifiers.hpp"

namespace veltrin {

namespace {

const SecretSchema* genericPasswordSchema() {
    static const SecretSchema schema = [] {
        SecretSchema value;
        std::memset(&value, 0, sizeof value);
        value.name = VELTRIN_APP_BUNDLE_IDENTIFIER ".GenericPassword";
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

// Whether the last failure on this thread was one of reaching the daemon (D-Bus or I/O), after
// which a fresh connection may succeed.
thread_local bool lastFailureWasConnection = false;

// Takes ownership of `error`.
KeychainRepositoryError failure(GError* error) {
    lastFailureWasConnection = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
    auto result = KeychainRepositoryError::unexpectedStatus(error->code, error->message ? error->message : "");
    g_error_free(error);
    return result;
}

// The default collection of the session's Secret Service, checked to be unlocked; `locked`
// tells a locked collection from a failure to reach it (GError codes repeat across domains).
std::expected<void, KeychainRepositoryError> checkDefaultCollection(bool& locked) {
    locked = false;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        if (error) return std::unexpected(failure(error));
        return std::unexpected(KeychainRepositoryError::unexpectedStatus(SECRET_ERROR_PROTOCOL, "no Secret Service"));
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (error) {
        if (collection) g_object_unref(collection);
        return std::unexpected(failure(error));
    }
    if (!collection) {
        return std::unexpected(KeychainRepositoryError::unexpectedStatus(
            SECRET_ERROR_NO_SUCH_OBJECT, "the Secret Service has no default collection"));
    }
    locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) {
        return std::unexpected(
            KeychainRepositoryError::unexpectedStatus(SECRET_ERROR_IS_LOCKED, "the default collection is locked"));
    }
    return {};
}

std::expected<void, KeychainRepositoryError> requireUnlockedDefaultCollection() {
    bool locked = false;
    return checkDefaultCollection(locked);
}

// Runs `operation` once more on a fresh connection when it failed to reach the daemon:
// libsecret keeps the connection and the transfer session of the daemon it first found, so
// after a restart of that daemon every call would fail. Every operation here is idempotent.
template <typename Operation>
auto reconnectingOnce(Operation operation) -> decltype(operation()) {
    lastFailureWasConnection = false;
    auto result = operation();
    if (result || !lastFailureWasConnection) return result;
    secret_service_disconnect();
    return operation();
}

}  // namespace

std::expected<void, KeychainRepositoryError> LiveSecretService::store(std::string_view service, std::string_view account,
                                                                      ByteView secret) {
    return reconnectingOnce([&] { return storeOnce(service, account, secret); });
}

std::expected<void, KeychainRepositoryError> LiveSecretService::storeOnce(std::string_view service,
                                                                          std::string_view account, ByteView secret) {
    if (auto unlocked = requireUnlockedDefaultCollection(); !unlocked) return unlocked;
    const std::string serviceText(service);
    const std::string accountText(account);
    const std::string label = serviceText + " " + accountText;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(genericPasswordSchema(), SECRET_COLLECTION_DEFAULT,
                                                              label.c_str(), value, nullptr, &error, "service",
                                                              serviceText.c_str(), "account", accountText.c_str(), nullptr);
    secret_value_unref(value);
    if (error) return std::unexpected(failure(error));
    if (!stored) return std::unexpected(KeychainRepositoryError::unexpectedStatus(SECRET_ERROR_PROTOCOL, "not stored"));
    return {};
}

std::expected<std::optional<SecretBytes>, KeychainRepositoryError> LiveSecretService::load(std::string_view service,
                                                                                            std::string_view account) {
    return reconnectingOnce([&] { return loadOnce(service, account); });
}

std::expected<std::optional<SecretBytes>, KeychainRepositoryError> LiveSecretService::loadOnce(
    std::string_view service, std::string_view account) {
    if (auto unlocked = requireUnlockedDefaultCollection(); !unlocked) return std::unexpected(unlocked.error());
    const std::string serviceText(service);
    const std::string accountText(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(genericPasswordSchema(), nullptr, &error, "service",
                                                            serviceText.c_str(), "account", accountText.c_str(), nullptr);
    if (error) {
        if (value) secret_value_unref(value);
        return std::unexpected(failure(error));
    }
    if (!value) return std::optional<SecretBytes>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretBytes secret(ByteView(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);
    return std::optional<SecretBytes>(std::move(secret));
}

std::expected<void, KeychainRepositoryError> LiveSecretService::remove(std::string_view service, std::string_view account) {
    return reconnectingOnce([&] { return removeOnce(service, account); });
}

std::expected<void, KeychainRepositoryError> LiveSecretService::removeOnce(std::string_view service,
                                                                           std::string_view account) {
    if (auto unlocked = requireUnlockedDefaultCollection(); !unlocked) return unlocked;
    const std::string serviceText(service);
    const std::string accountText(account);
    GError* error = nullptr;
    // FALSE without an error: there was no such item, which is no failure.
    secret_password_clear_sync(genericPasswordSchema(), nullptr, &error, "service", serviceText.c_str(), "account",
                               accountText.c_str(), nullptr);
    if (error) return std::unexpected(failure(error));
    return {};
}

std::expected<std::vector<std::string>, KeychainRepositoryError> LiveSecretService::accounts(std::string_view service) {
    return reconnectingOnce([&] { return accountsOnce(service); });
}

std::expected<std::vector<std::string>, KeychainRepositoryError> LiveSecretService::accountsOnce(
    std::string_view service) {
    if (auto unlocked = requireUnlockedDefaultCollection(); !unlocked) return std::unexpected(unlocked.error());
    const std::string serviceText(service);
    GError* error = nullptr;
    GList* items = secret_password_search_sync(genericPasswordSchema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               serviceText.c_str(), nullptr);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return std::unexpected(failure(error));
    }
    std::vector<std::string> accounts;
    for (GList* item = items; item; item = item->next) {
        GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
        if (!attributes) continue;
        const auto* itemService = static_cast<const char*>(g_hash_table_lookup(attributes, "service"));
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
        if (itemService && account && serviceText == itemService) accounts.emplace_back(account);
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    return accounts;
}

}  // namespace veltrin

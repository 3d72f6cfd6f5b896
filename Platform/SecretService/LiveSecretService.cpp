#include "Platform/SecretService/LiveSecretService.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <libsecret/secret.h>

#include "Toolkit/ApplicationIdentifiers.hpp"

namespace veltrin {

namespace {

using Clock = std::chrono::steady_clock;
using Reason = SecretRepositoryError::Reason;

const SecretSchema* genericPasswordSchema() {
    static const SecretSchema schema = [] {
        SecretSchema value;
        std::memset(&value, 0, sizeof value);
        value.name = VELTRIN_APP_BUNDLE_IDENTIFIER ".GenericPassword";
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[2] = {"installation", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

SecretRepositoryError timedOut() {
    return SecretRepositoryError::unexpectedStatus(G_IO_ERROR_TIMED_OUT, "the Secret Service did not answer in time",
                                                     Reason::unavailable);
}

// One D-Bus call's cancellable, cancelled by a timer thread when `deadline` passes first.
class BoundedCall {
public:
    explicit BoundedCall(Clock::time_point deadline)
        : cancellable_(g_cancellable_new()), timer_([this, deadline](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              if (wake_.wait_until(lock, stop, deadline, [] { return false; }) || stop.stop_requested()) return;
              expired_ = true;
              g_cancellable_cancel(cancellable_);
          }) {}
    ~BoundedCall() {
        timer_.request_stop();
        timer_.join();
        g_object_unref(cancellable_);
    }
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return expired_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::atomic<bool> expired_{false};
    std::jthread timer_;
};

// The time one operation may take, call by call. A call that runs out of time makes the
// daemon count as silent for a while: the calls in between fail at once instead of each
// waiting out its own limit under the configuration lock.
class OperationBudget {
public:
    static constexpr auto callLimit = std::chrono::seconds(2);
    static constexpr auto operationLimit = std::chrono::seconds(5);
    static constexpr auto silence = std::chrono::seconds(10);

    explicit OperationBudget(std::atomic<std::int64_t>& silentUntil)
        : end_(Clock::now() + operationLimit), silentUntil_(silentUntil) {}
    Clock::time_point nextDeadline() const { return std::min(Clock::now() + callLimit, end_); }
    bool spent() const { return Clock::now() >= end_; }
    bool silent() const { return nanoseconds(Clock::now()) < silentUntil_.load(); }
    void noteTimeOut() const { silentUntil_ = nanoseconds(Clock::now() + silence); }

private:
    static std::int64_t nanoseconds(Clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    }
    Clock::time_point end_;
    std::atomic<std::int64_t>& silentUntil_;
};

// Whether the last failure on this thread was one of reaching the daemon (D-Bus or I/O), after
// which a fresh connection may succeed.
thread_local bool lastFailureWasConnection = false;

// Takes ownership of `error`. A call cancelled by its limit is a time-out, not worth a retry.
SecretRepositoryError failure(GError* error, const BoundedCall& call, const OperationBudget& budget) {
    if (call.expired()) {
        g_error_free(error);
        lastFailureWasConnection = false;
        budget.noteTimeOut();
        return timedOut();
    }
    lastFailureWasConnection = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
    const Reason reason = lastFailureWasConnection ? Reason::unavailable : Reason::other;
    auto result =
        SecretRepositoryError::unexpectedStatus(error->code, error->message ? error->message : "", reason);
    g_error_free(error);
    return result;
}

// The default collection of the session's Secret Service, checked to be unlocked.
std::expected<void, SecretRepositoryError> requireUnlockedDefaultCollection(const OperationBudget& budget) {
    GError* error = nullptr;
    SecretService* service = nullptr;
    {
        BoundedCall call(budget.nextDeadline());
        service = secret_service_get_sync(SECRET_SERVICE_NONE, call.cancellable(), &error);
        if (!service) {
            if (error) return std::unexpected(failure(error, call, budget));
            return std::unexpected(SecretRepositoryError::unexpectedStatus(SECRET_ERROR_PROTOCOL,
                                                                             "no Secret Service", Reason::unavailable));
        }
    }
    SecretCollection* collection = nullptr;
    {
        BoundedCall call(budget.nextDeadline());
        collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                      call.cancellable(), &error);
        g_object_unref(service);
        if (error) {
            if (collection) g_object_unref(collection);
            return std::unexpected(failure(error, call, budget));
        }
    }
    if (!collection) {
        return std::unexpected(SecretRepositoryError::unexpectedStatus(
            SECRET_ERROR_NO_SUCH_OBJECT, "the Secret Service has no default collection", Reason::unavailable));
    }
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) {
        return std::unexpected(SecretRepositoryError::unexpectedStatus(
            SECRET_ERROR_IS_LOCKED, "the default collection is locked", Reason::locked));
    }
    return {};
}

// Runs `operation` within one budget, once more on a fresh connection when it failed to
// reach the daemon: libsecret keeps the connection and the transfer session of the daemon it
// first found, so after a restart of that daemon every call would fail. Every operation here
// is idempotent. A daemon that just let a call run out of time is not asked again at once.
template <typename Operation>
auto boundedOperation(std::atomic<std::int64_t>& silentUntil, Operation operation)
    -> decltype(operation(std::declval<const OperationBudget&>())) {
    const OperationBudget budget(silentUntil);
    if (budget.silent()) return std::unexpected(timedOut());
    lastFailureWasConnection = false;
    auto result = operation(budget);
    if (result || !lastFailureWasConnection) return result;
    secret_service_disconnect();
    if (budget.spent()) return std::unexpected(timedOut());
    return operation(budget);
}

std::expected<void, SecretRepositoryError> storeOnce(const OperationBudget& budget, std::string_view service,
                                                       std::string_view account, ByteView secret,
                                                       std::string_view installation) {
    if (auto unlocked = requireUnlockedDefaultCollection(budget); !unlocked) return unlocked;
    const std::string serviceText(service);
    const std::string accountText(account);
    const std::string label = serviceText + " " + accountText;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    const std::string installationText(installation);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceText.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(accountText.c_str()));
    if (!installationText.empty()) {
        g_hash_table_insert(attributes, const_cast<char*>("installation"), const_cast<char*>(installationText.c_str()));
    }
    GError* error = nullptr;
    BoundedCall call(budget.nextDeadline());
    const gboolean stored = secret_password_storev_binary_sync(genericPasswordSchema(), attributes,
                                                               SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                               call.cancellable(), &error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    if (error) return std::unexpected(failure(error, call, budget));
    if (!stored) return std::unexpected(SecretRepositoryError::unexpectedStatus(SECRET_ERROR_PROTOCOL, "not stored"));
    return {};
}

std::expected<std::optional<SecretBytes>, SecretRepositoryError> loadOnce(const OperationBudget& budget,
                                                                             std::string_view service,
                                                                             std::string_view account) {
    if (auto unlocked = requireUnlockedDefaultCollection(budget); !unlocked) return std::unexpected(unlocked.error());
    const std::string serviceText(service);
    const std::string accountText(account);
    GError* error = nullptr;
    BoundedCall call(budget.nextDeadline());
    SecretValue* value = secret_password_lookup_binary_sync(genericPasswordSchema(), call.cancellable(), &error,
                                                            "service", serviceText.c_str(), "account",
                                                            accountText.c_str(), nullptr);
    if (error) {
        if (value) secret_value_unref(value);
        return std::unexpected(failure(error, call, budget));
    }
    if (!value) return std::optional<SecretBytes>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretBytes secret(ByteView(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);
    return std::optional<SecretBytes>(std::move(secret));
}

std::expected<void, SecretRepositoryError> removeOnce(const OperationBudget& budget, std::string_view service,
                                                        std::string_view account) {
    if (auto unlocked = requireUnlockedDefaultCollection(budget); !unlocked) return unlocked;
    const std::string serviceText(service);
    const std::string accountText(account);
    GError* error = nullptr;
    BoundedCall call(budget.nextDeadline());
    // FALSE without an error: there was no such item, which is no failure.
    secret_password_clear_sync(genericPasswordSchema(), call.cancellable(), &error, "service", serviceText.c_str(),
                               "account", accountText.c_str(), nullptr);
    if (error) return std::unexpected(failure(error, call, budget));
    return {};
}

// Every item of `service`, or only those marked with `installation` when it is not empty.
std::expected<std::vector<std::string>, SecretRepositoryError> accountsOnce(const OperationBudget& budget,
                                                                               std::string_view service,
                                                                               std::string_view installation) {
    if (auto unlocked = requireUnlockedDefaultCollection(budget); !unlocked) return std::unexpected(unlocked.error());
    const std::string serviceText(service);
    const std::string installationText(installation);
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(serviceText.c_str()));
    if (!installationText.empty()) {
        g_hash_table_insert(query, const_cast<char*>("installation"), const_cast<char*>(installationText.c_str()));
    }
    GError* error = nullptr;
    BoundedCall call(budget.nextDeadline());
    GList* items = secret_password_searchv_sync(genericPasswordSchema(), query, SECRET_SEARCH_ALL, call.cancellable(),
                                                &error);
    g_hash_table_unref(query);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return std::unexpected(failure(error, call, budget));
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

}  // namespace

std::expected<void, SecretRepositoryError> LiveSecretService::store(std::string_view service, std::string_view account,
                                                                      ByteView secret, std::string_view installation) {
    return boundedOperation(silentUntil_, [&](const OperationBudget& budget) {
        return storeOnce(budget, service, account, secret, installation);
    });
}

std::expected<std::optional<SecretBytes>, SecretRepositoryError> LiveSecretService::load(std::string_view service,
                                                                                            std::string_view account) {
    return boundedOperation(silentUntil_, [&](const OperationBudget& budget) { return loadOnce(budget, service, account); });
}

std::expected<void, SecretRepositoryError> LiveSecretService::remove(std::string_view service, std::string_view account) {
    return boundedOperation(silentUntil_, [&](const OperationBudget& budget) { return removeOnce(budget, service, account); });
}

std::expected<std::vector<std::string>, SecretRepositoryError> LiveSecretService::accounts(std::string_view service) {
    return boundedOperation(silentUntil_, [&](const OperationBudget& budget) { return accountsOnce(budget, service, {}); });
}

std::expected<std::vector<std::string>, SecretRepositoryError> LiveSecretService::accountsOf(
    std::string_view service, std::string_view installation) {
    if (installation.empty()) return std::vector<std::string>();
    return boundedOperation(silentUntil_, [&](const OperationBudget& budget) {
        return accountsOnce(budget, service, installation);
    });
}

}  // namespace veltrin

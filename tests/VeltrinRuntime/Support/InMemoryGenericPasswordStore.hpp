#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"

namespace veltrin::configuration_test {

// A generic-password store in memory for the keychain repositories' tests: items by service
// and account with the installation that stored them, and on request every call fails with one
// error (a locked or absent store).
class InMemoryGenericPasswordStore final : public GenericPasswordStore {
public:
    void failEveryCallWith(std::optional<SecretRepositoryError> error) {
        std::lock_guard guard(lock_);
        failure_ = std::move(error);
    }

    std::expected<void, SecretRepositoryError> store(std::string_view service, std::string_view account,
                                                       ByteView secret, std::string_view installation) override {
        std::lock_guard guard(lock_);
        if (failure_) return std::unexpected(*failure_);
        items_.insert_or_assign({std::string(service), std::string(account)}, SecretBytes(secret));
        installations_.insert_or_assign({std::string(service), std::string(account)}, std::string(installation));
        return {};
    }
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(std::string_view service,
                                                                             std::string_view account) override {
        std::lock_guard guard(lock_);
        if (failure_) return std::unexpected(*failure_);
        auto found = items_.find({std::string(service), std::string(account)});
        if (found == items_.end()) return std::optional<SecretBytes>();
        return std::optional<SecretBytes>(found->second);
    }
    std::expected<void, SecretRepositoryError> remove(std::string_view service, std::string_view account) override {
        std::lock_guard guard(lock_);
        if (failure_) return std::unexpected(*failure_);
        items_.erase({std::string(service), std::string(account)});
        installations_.erase({std::string(service), std::string(account)});
        return {};
    }
    std::expected<std::vector<std::string>, SecretRepositoryError> accounts(std::string_view service) override {
        std::lock_guard guard(lock_);
        if (failure_) return std::unexpected(*failure_);
        std::vector<std::string> result;
        for (const auto& [key, secret] : items_) {
            if (key.first == service) result.push_back(key.second);
        }
        return result;
    }
    std::expected<std::vector<std::string>, SecretRepositoryError> accountsOf(std::string_view service,
                                                                                std::string_view installation) override {
        std::lock_guard guard(lock_);
        if (failure_) return std::unexpected(*failure_);
        std::vector<std::string> result;
        for (const auto& [key, owner] : installations_) {
            if (key.first == service && !installation.empty() && owner == installation) result.push_back(key.second);
        }
        return result;
    }

private:
    std::mutex lock_;
    std::map<std::pair<std::string, std::string>, SecretBytes> items_;
    std::map<std::pair<std::string, std::string>, std::string> installations_;
    std::optional<SecretRepositoryError> failure_;
};

}  // namespace veltrin::configuration_test

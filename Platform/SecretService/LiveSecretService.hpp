#pragma once

#include <atomic>
#include <cstdint>

#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"

namespace veltrin {

// Generic passwords on the session's Secret Service through libsecret: items of one schema
// with the string attributes "service", "account" and, where given, "installation", stored in
// the default collection (a store replaces the item with equal attributes). Every call first
// checks that the default collection exists and is unlocked and fails otherwise: a lookup in a
// locked collection would answer "no item", and absence must never stand in for a locked
// keyring. It never unlocks and never prompts (its callers hold the configuration lock). A
// missing Secret Service is an error; a restarted one is reached again (one retry on a fresh
// connection). Every D-Bus call has 2 s and every operation 5 s: a daemon that stops answering
// is a time-out error (`G_IO_ERROR_TIMED_OUT`), and for the next 10 s every call of this object
// fails at once the same way. Failures carry the GError code and message; secret bytes are
// never in them.
class LiveSecretService final : public GenericPasswordStore {
public:
    std::expected<void, SecretRepositoryError> store(std::string_view service, std::string_view account,
                                                       ByteView secret, std::string_view installation) override;
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(std::string_view service,
                                                                             std::string_view account) override;
    std::expected<void, SecretRepositoryError> remove(std::string_view service, std::string_view account) override;
    std::expected<std::vector<std::string>, SecretRepositoryError> accounts(std::string_view service) override;
    std::expected<std::vector<std::string>, SecretRepositoryError> accountsOf(std::string_view service,
                                                                                std::string_view installation) override;

private:
    // Steady-clock nanoseconds until which the daemon is taken as not answering.
    std::atomic<std::int64_t> silentUntil_{0};
};

}  // namespace veltrin

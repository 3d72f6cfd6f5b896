#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/Bytes.hpp"
#include "VeltrinRuntime/Configuration/SecretRepositoryError.hpp"

namespace veltrin {

// The system's store of generic passwords: items named by a service and an account, each
// holding secret bytes and optionally marked with the installation that wrote it (several
// configuration folders of one user share one store). A missing item is never an error (load
// gives nothing, remove succeeds); a store that cannot answer truthfully (absent, locked) is.
// Production form: `LiveSecretService` (Platform/SecretService/).
class GenericPasswordStore {
public:
    virtual ~GenericPasswordStore() = default;
    // Stores `secret`, replacing the item of the same service and account, marked with
    // `installation` unless it is empty.
    virtual std::expected<void, SecretRepositoryError> store(std::string_view service, std::string_view account,
                                                               ByteView secret, std::string_view installation) = 0;
    virtual std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(std::string_view service,
                                                                                     std::string_view account) = 0;
    virtual std::expected<void, SecretRepositoryError> remove(std::string_view service, std::string_view account) = 0;
    // The accounts of every item of `service`, in no particular order.
    virtual std::expected<std::vector<std::string>, SecretRepositoryError> accounts(std::string_view service) = 0;
    // The accounts of the items of `service` marked with `installation` (not empty).
    virtual std::expected<std::vector<std::string>, SecretRepositoryError> accountsOf(std::string_view service,
                                                                                        std::string_view installation) = 0;
};

}  // namespace veltrin

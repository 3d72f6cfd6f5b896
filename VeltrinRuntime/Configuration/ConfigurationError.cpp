#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"

#include "Toolkit/Json.hpp"

namespace veltrin {

std::string describe(const ConfigurationError& error) {
    struct Describe {
        std::string operator()(ConfigStoreError e) const { return std::string(description(e)); }
        std::string operator()(const std::error_code& e) const { return e.message(); }
        std::string operator()(const SecretRepositoryError& e) const { return e.description(); }
        std::string operator()(InstallationIdentityError e) const { return std::string(description(e)); }
        std::string operator()(InvitationRegistryError e) const { return std::string(description(e)); }
        std::string operator()(const ConfigurationCodingError& e) const { return e.description(); }
        std::string operator()(json::JsonWriteError e) const {
            return e == json::JsonWriteError::nonFiniteNumber ? "nonFiniteNumber" : "invalidUtf8";
        }
        std::string operator()(const LegacyConfigMigrationError& e) const { return e.description(); }
        std::string operator()(MigrationCrash) const { return "MigrationCrash"; }
        std::string operator()(const LegacyPairingSecretsError& e) const { return e.description(); }
        std::string operator()(RuntimeConfigurationError e) const { return std::string(description(e)); }
        std::string operator()(CommitError e) const { return std::string(description(e)); }
        std::string operator()(PairingInvitationError e) const { return std::string(description(e)); }
        std::string operator()(PairingCoordinatorError e) const { return std::string(description(e)); }
        std::string operator()(StoredLinkConfigurationError e) const { return std::string(description(e)); }
        std::string operator()(StoredPeerAuthorityError e) const { return std::string(description(e)); }
        std::string operator()(DisabledInputModePersistenceError e) const { return std::string(description(e)); }
    };
    return std::visit(Describe{}, error);
}

}  // namespace veltrin

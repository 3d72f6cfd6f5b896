// The configuration coordinator's link configurations: the stored path of a paired computer
// and the hand-over to the pairing coordinator for a pairing still being established.
#include <utility>

#include "VeltrinRuntime/Configuration/AuthorityLinkConfiguration.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/StoredPeerAuthority.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"

namespace veltrin {
namespace {

std::unexpected<ConfigurationError> notExecutable() {
    return std::unexpected(ConfigurationError(StoredLinkConfigurationError::configurationNotExecutable));
}

// Resolves every handshake attempt of one stored link configuration afresh from the stores.
class StoredLinkAuthority {
public:
    StoredLinkAuthority(std::shared_ptr<ConfigurationCoordinator> coordinator, CredentialID credentialID,
                        PeerID localPeerID, RuntimeRole role, std::uint16_t port, StoredAuthorityTicket runtimeTicket)
        : coordinator_(std::move(coordinator)),
          credentialID_(std::move(credentialID)),
          localPeerID_(std::move(localPeerID)),
          role_(role),
          port_(port),
          runtimeTicket_(std::move(runtimeTicket)) {}

    std::expected<std::optional<HandshakeAttemptConfiguration>, ConfigurationError> resolveAttemptSynchronously(
        const std::shared_ptr<HandshakeAttemptTicket>& attemptTicket) const {
        const auto current = [&] { return runtimeTicket_.isCurrent() && attemptTicket->isCurrent(); };
        if (!current()) return std::nullopt;
        const auto snapshot = coordinator_->resolveStoredAttemptSnapshot(credentialID_, role_, port_, current);
        if (!snapshot) return std::unexpected(snapshot.error());
        if (!*snapshot || !current()) return std::nullopt;
        auto authority =
            std::make_shared<StoredPeerAuthority>(coordinator_, credentialID_, localPeerID_, runtimeTicket_, attemptTicket);
        auto& [offer, expectedPeerID, helloKey] = **snapshot;
        return HandshakeAttemptConfiguration({offer}, expectedPeerID, authority, authority, {helloKey});
    }

private:
    std::shared_ptr<ConfigurationCoordinator> coordinator_;
    CredentialID credentialID_;
    PeerID localPeerID_;
    RuntimeRole role_;
    std::uint16_t port_;
    StoredAuthorityTicket runtimeTicket_;
};

}  // namespace

std::expected<std::pair<CredentialID, CredentialOffer>, ConfigurationError>
ConfigurationCoordinator::resolveStoredLinkSnapshot(const ActiveConfig& config) const {
    std::lock_guard guard(operationLock_);
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    if (!*active || **active != config || !(*active)->credentialID) return notExecutable();
    const CredentialID credentialID = *(*active)->credentialID;
    const auto key = credentialRepo_->load(credentialID);
    if (!key) return std::unexpected(ConfigurationError(key.error()));
    if (!*key || (*key)->size() != 32) return notExecutable();
    return std::pair{credentialID, CredentialOffer::stored(CredentialOffer::credentialTag((*key)->view()))};
}

std::expected<std::optional<ConfigurationCoordinator::StoredAttemptSnapshot>, ConfigurationError>
ConfigurationCoordinator::resolveStoredAttemptSnapshot(const CredentialID& credentialID, RuntimeRole role,
                                                       std::uint16_t port,
                                                       const std::function<bool()>& stillWanted) const {
    std::lock_guard guard(operationLock_);
    // An attempt given up while it waited for the lock costs no read of the stores.
    if (!stillWanted()) return std::nullopt;
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    if (!*active) return std::nullopt;
    const ActiveConfig& config = **active;
    if (config.role != role || config.port != port || config.credentialID != credentialID) return std::nullopt;
    const auto key = credentialRepo_->load(credentialID);
    if (!key) return std::unexpected(ConfigurationError(key.error()));
    if (!*key || (*key)->size() != 32) return std::nullopt;
    auto helloKey = HelloProofKey::of((*key)->view());
    return StoredAttemptSnapshot{helloKey.offer, config.expectedPeerID, std::move(helloKey)};
}

std::expected<RuntimeLinkConfiguration, ConfigurationError> ConfigurationCoordinator::makeStoredLinkConfiguration(
    const ActiveConfig& config, const PeerID& localPeerID, const StoredAuthorityTicket& ticket) {
    const auto snapshot = resolveStoredLinkSnapshot(config);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto authority = std::make_shared<const StoredLinkAuthority>(shared_from_this(), snapshot->first, localPeerID,
                                                                 config.role, config.port, ticket);
    return linkConfigurationResolvedBy(localPeerID, std::move(authority), ticket, notExecutable().error());
}

std::expected<std::optional<RuntimeLinkConfiguration>, ConfigurationError>
ConfigurationCoordinator::makeLinkConfiguration(const RuntimeMode& mode, const std::optional<ActiveConfig>& activeRollback,
                                                const PeerID& localPeerID, const StoredAuthorityTicket& ticket) {
    const OnboardingDraft* draft = mode.onboardingDraft();
    const DraftPairing* pairing = draft && draft->pairing ? &*draft->pairing : nullptr;
    if (pairing && pairing->kind() != DraftPairing::Case::reuseActive) {
        std::shared_ptr<PairingCoordinator> pairingCoordinator;
        {
            std::lock_guard guard(operationLock_);
            pairingCoordinator = pairingCoordinator_.lock();
        }
        if (!pairingCoordinator) return std::unexpected(ConfigurationError(PairingCoordinatorError::authorityUnavailable));
        auto configuration = pairingCoordinator->makeLinkConfiguration(ticket);
        if (!configuration) return std::unexpected(configuration.error());
        return std::move(*configuration);
    }

    return makeDefaultStoredLinkConfiguration(mode, activeRollback, localPeerID, ticket);
}

}  // namespace veltrin

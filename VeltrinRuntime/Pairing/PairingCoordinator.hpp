#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PeerLink/HelloProof.hpp"
#include "PeerLink/CredentialRequest.hpp"
#include "PeerLink/HandshakeAttemptConfiguration.hpp"
#include "PeerLink/PeerID.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/CredentialID.hpp"
#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"
#include "VeltrinRuntime/Pairing/BootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinatorError.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitation.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"
#include "VeltrinRuntime/Pairing/PairingPreparedCommit.hpp"
#include "VeltrinRuntime/Pairing/PairingRecoveryOutcome.hpp"
#include "VeltrinRuntime/RuntimeLinkConfiguration.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// Owns the pairing state that is not yet a committed configuration: pending invitations in
// the registry, their bootstrap secrets, and the pairing the onboarding draft holds. Every
// store operation runs under the configuration coordinator's lock; role checks come first,
// before any lock or store. Installing writes the secret, then the registry record, then the
// draft, so a failure at any step leaves what start-up recovery repairs.
//
// While the draft's pairing is an invitation or a candidate, it also serves the link's
// handshakes: each attempt's offers and expected peer, the credential (a key derived from the
// invitation, or one already stored) and the commit of the authenticated peer. Every such step
// runs under the configuration coordinator's lock and is fenced by the runtime's ticket and the
// attempt's ticket; work done for a stale ticket is refused or undone. Always owned by a
// `std::shared_ptr`: link configurations hold it.
class PairingCoordinator : public std::enable_shared_from_this<PairingCoordinator> {
public:
    using Clock = std::function<std::int64_t()>;  // wall-clock Unix milliseconds; any thread
    using MakeCredentialID = std::function<CredentialID()>;
    // Fresh secure random bytes; the operating system's generator unless a test stands in for it.
    using RandomBytes = std::function<std::expected<Bytes, PairingInvitationError>(std::size_t count)>;
    template <typename T>
    using Result = std::expected<T, ConfigurationError>;

    static constexpr std::int64_t invitationTTLms = 600000;

    PairingCoordinator(std::shared_ptr<ConfigurationCoordinator> configuration,
                       std::shared_ptr<InvitationRegistry> registry,
                       std::shared_ptr<BootstrapSecretRepository> bootstrapSecrets, PeerID localPeerID,
                       Clock nowUnixMs = systemUnixMs, MakeCredentialID makeCredentialID = {},
                       RandomBytes randomBytes = {});

    Result<PairingInvitation> createInvitation(RuntimeRole localRole, std::int64_t ttlMs);
    Result<PairingInvitation> importInvitationData(std::string_view data, RuntimeRole localRole);
    Result<PairingInvitation> importManualInvitation(std::string_view text, RuntimeRole localRole);
    Result<void> importInvitation(const PairingInvitation& invitation, RuntimeRole localRole);

    // The pending invitation rebuilt from registry and secret store; one found past its end is
    // expired on the spot (`invitationExpired`).
    Result<PairingInvitation> pendingInvitation(const UuidBytes& invitationID, RuntimeRole localRole);
    Result<std::string> encodedInvitation(const UuidBytes& invitationID, RuntimeRole localRole);
    Result<std::string> manualInvitation(const UuidBytes& invitationID, RuntimeRole localRole);
    Result<std::filesystem::path> exportInvitation(const UuidBytes& invitationID, RuntimeRole localRole,
                                                   const std::filesystem::path& directory);

    // Whether the registry records the invitation consumed by exactly this credential and peer.
    Result<bool> isCandidateConsumed(const UuidBytes& invitationID, const CredentialID& credentialID,
                                     const PeerID& peerID);

    // Start-up repair of draft pairing, registry and bootstrap secrets after a crash or a hand
    // edit, under the configuration lock; the first store failure ends it.
    Result<PairingRecoveryOutcome> recoverPairingState();
    // Removes the pending record and bootstrap secret of the pairing's invitation.
    Result<void> discardPairingArtifacts(const std::optional<DraftPairing>& pairing);
    // Removes every pending record and every bootstrap secret; consumed records stay.
    Result<void> forgetPendingPairingState();

    // The link configuration for a draft whose pairing is an invitation or a candidate, under
    // `ticket`; `authorityUnavailable` when the first attempt finds nothing to offer.
    Result<RuntimeLinkConfiguration> makeLinkConfiguration(const StoredAuthorityTicket& ticket);

    const PeerID& localPeerID() const { return localPeerID_; }
    const PairingInvitationCodec& codec() const { return codec_; }

private:
    friend class PairingLinkAuthority;
    friend class PairingAttemptAuthority;

    // The offers and expected peer of one attempt.
    struct PairingAttemptDescriptor {
        std::vector<CredentialOffer> offers;
        std::optional<PeerID> expectedPeerID;
        std::vector<HelloProofKey> helloKeys;  // of the stored offer, read with it
    };
    struct StoredCredential {
        SecretBytes psk;
        CredentialID credentialID;
        PairingPreparedCommit::Source source;
    };
    struct PreparedCredential {
        CredentialMaterial material;
        PairingPreparedCommit prepared;
    };

    // The caller holds the configuration coordinator's lock.
    Result<std::optional<PairingAttemptDescriptor>> resolveDescriptor(const std::optional<ActiveConfig>& active,
                                                                      const std::optional<OnboardingDraft>& draft,
                                                                      const ConfigRepository& configRepo,
                                                                      const DraftRepository& draftRepo,
                                                                      CredentialRepository& credentials);
    Result<std::optional<PendingInvitationRecord>> pendingRecord(const UuidBytes& invitationID);
    Result<PreparedCredential> prepare(const CredentialRequest& request, const std::function<bool()>& authorityIsCurrent);
    Result<PreparedCredential> prepareBootstrap(const CredentialRequest& request, const UuidBytes& invitationID,
                                                const std::function<bool()>& authorityIsCurrent,
                                                const ConfigRepository& configRepo, const DraftRepository& draftRepo,
                                                CredentialRepository& credentials);
    Result<StoredCredential> resolveStoredCredential(const Bytes& requestedTag, const PeerID& remotePeerID,
                                                     const ConfigRepository& configRepo,
                                                     const DraftRepository& draftRepo, CredentialRepository& credentials);
    Result<bool> commit(const AuthenticatedPeerCommit& commit, const PairingPreparedCommit& prepared,
                        const std::function<bool()>& authorityIsCurrent);

    Result<PairingInvitation> install(PairingInvitation invitation, OnboardingDraft& draft,
                                      const ConfigRepository& configRepo, const DraftRepository& draftRepo,
                                      CredentialRepository& credentials);
    Result<void> importStructurallyValidatedInvitation(const PairingInvitation& invitation, RuntimeRole localRole);
    Result<void> expirePending(const UuidBytes& invitationID, const PendingInvitationRecord& expected,
                               const ConfigRepository& configRepo, const DraftRepository& draftRepo,
                               CredentialRepository& credentials);

    std::shared_ptr<ConfigurationCoordinator> configuration_;
    std::shared_ptr<InvitationRegistry> registry_;
    std::shared_ptr<BootstrapSecretRepository> bootstrapSecrets_;
    PairingInvitationCodec codec_;
    PeerID localPeerID_;
    Clock nowUnixMs_;
    MakeCredentialID makeCredentialID_;
    RandomBytes randomBytes_;
};

}  // namespace veltrin

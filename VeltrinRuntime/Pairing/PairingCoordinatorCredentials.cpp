// The pairing coordinator's side of the link handshake: each attempt's offers, the credential
// of the selected offer, and the commit of the authenticated peer.
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "Toolkit/Crypto.hpp"
#include "VeltrinRuntime/Configuration/AuthorityLinkConfiguration.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Pairing/PairingKeyDerivation.hpp"

namespace veltrin {
namespace {

std::unexpected<ConfigurationError> handshakeRefusal(PairingCoordinatorError error) {
    return std::unexpected(ConfigurationError(error));
}

// A key as the handshake uses it: exactly 32 bytes, else none.
std::expected<std::optional<SecretBytes>, ConfigurationError> loadPairingKey(CredentialRepository& credentials,
                                                                            const CredentialID& id) {
    auto key = credentials.load(id);
    if (!key) return std::unexpected(ConfigurationError(key.error()));
    if (!*key || (*key)->size() != 32) return std::nullopt;
    return std::move(*key);
}

bool keyHasTag(const SecretBytes& key, const Bytes& tag) {
    return crypto::constantTimeEqual(CredentialOffer::credentialTag(key.view()), tag);
}

CredentialOffer storedOfferFor(const SecretBytes& key) {
    return CredentialOffer::stored(CredentialOffer::credentialTag(key.view()));
}

std::vector<HelloProofKey> helloKeysFor(const SecretBytes& key) { return {HelloProofKey::of(key.view())}; }

}  // namespace

// The credential authority of one handshake attempt of a pairing in progress. Its mutex guards
// only the remembered prepared commits and is never held while the coordinator is called.
class PairingAttemptAuthority final : public HandshakeCredentialProvider, public PeerCommitStore {
public:
    static constexpr std::size_t limit = 64;

    PairingAttemptAuthority(std::shared_ptr<PairingCoordinator> coordinator, StoredAuthorityTicket runtimeTicket,
                            std::shared_ptr<HandshakeAttemptTicket> attemptTicket)
        : coordinator_(std::move(coordinator)),
          runtimeTicket_(std::move(runtimeTicket)),
          attemptTicket_(std::move(attemptTicket)) {}

    bool isCurrent() const { return runtimeTicket_.isCurrent() && attemptTicket_->isCurrent(); }

    void prepareCredential(const CredentialRequest& request, HandshakeCredentialProvider::Completion completion) override {
        completion(prepareSynchronously(request));
    }

    void commit(const AuthenticatedPeerCommit& commit, PeerCommitStore::Completion completion) override {
        completion(commitSynchronously(commit));
    }

private:
    std::expected<CredentialMaterial, LinkFailure> prepareSynchronously(const CredentialRequest& request) {
        if (!isCurrent()) return std::unexpected(LinkFailure::credentialPreparationFailed);
        auto prepared = coordinator_->prepare(request, [this] { return isCurrent(); });
        // What the stores kept of a preparation that went stale is start-up's to remove.
        if (!prepared || !isCurrent()) return std::unexpected(LinkFailure::credentialPreparationFailed);
        remember(prepared->prepared);
        return std::move(prepared->material);
    }

    bool commitSynchronously(const AuthenticatedPeerCommit& commit) {
        if (!isCurrent()) return false;
        std::optional<PairingPreparedCommit> prepared;
        {
            std::lock_guard guard(lock_);
            if (const auto found = preparedBySession_.find(commit.sessionID); found != preparedBySession_.end())
                prepared = found->second;
        }
        if (!prepared || !matches(*prepared, commit)) return false;
        const auto committed = coordinator_->commit(commit, *prepared, [this] { return isCurrent(); });
        return committed && *committed && isCurrent();
    }

    // The first prepared commit of a session wins; beyond the limit the oldest goes.
    void remember(const PairingPreparedCommit& prepared) {
        std::lock_guard guard(lock_);
        if (const auto found = preparedBySession_.find(prepared.sessionID); found != preparedBySession_.end()) return;
        order_.push_back(prepared.sessionID);
        preparedBySession_.emplace(prepared.sessionID, prepared);
        while (order_.size() > limit) {
            preparedBySession_.erase(order_.front());
            order_.pop_front();
        }
    }

public:
    static bool matches(const PairingPreparedCommit& prepared, const AuthenticatedPeerCommit& commit) {
        return prepared.remotePeerID == commit.remotePeerID && prepared.selectedOffer == commit.selectedOffer &&
               prepared.credentialID.value() == commit.credentialID && prepared.sessionID == commit.sessionID;
    }

private:
    std::shared_ptr<PairingCoordinator> coordinator_;
    StoredAuthorityTicket runtimeTicket_;
    std::shared_ptr<HandshakeAttemptTicket> attemptTicket_;
    std::mutex lock_;
    std::map<Bytes, PairingPreparedCommit> preparedBySession_;
    std::deque<Bytes> order_;  // oldest first
};

// The source of attempt configurations for one link configuration of a pairing in progress.
class PairingLinkAuthority {
public:
    PairingLinkAuthority(std::shared_ptr<PairingCoordinator> coordinator, StoredAuthorityTicket ticket)
        : coordinator_(std::move(coordinator)), ticket_(std::move(ticket)) {}

    PairingCoordinator::Result<std::optional<HandshakeAttemptConfiguration>> resolveAttemptSynchronously(
        const std::shared_ptr<HandshakeAttemptTicket>& attemptTicket) const {
        const auto current = [&] { return ticket_.isCurrent() && attemptTicket->isCurrent(); };
        if (!current()) return std::nullopt;
        using Descriptor = std::optional<PairingCoordinator::PairingAttemptDescriptor>;
        auto& pairing = *coordinator_;
        const auto descriptor = pairing.configuration_->withLockedRepositories(
            [&](const ConfigRepository& configRepo, const DraftRepository& draftRepo,
                CredentialRepository& credentials) -> PairingCoordinator::Result<Descriptor> {
                if (!current()) return std::nullopt;
                const auto active = configRepo.loadActive();
                if (!active) return std::unexpected(active.error());
                const auto draft = draftRepo.load();
                if (!draft) return std::unexpected(draft.error());
                auto resolved = pairing.resolveDescriptor(*active, *draft, configRepo, draftRepo, credentials);
                if (resolved && !current()) return std::nullopt;
                return resolved;
            });
        if (!descriptor) return std::unexpected(descriptor.error());
        if (!*descriptor || !current()) return std::nullopt;
        auto authority = std::make_shared<PairingAttemptAuthority>(coordinator_, ticket_, attemptTicket);
        return HandshakeAttemptConfiguration((*descriptor)->offers, (*descriptor)->expectedPeerID, authority, authority,
                                             (*descriptor)->helloKeys);
    }

private:
    std::shared_ptr<PairingCoordinator> coordinator_;
    StoredAuthorityTicket ticket_;
};

auto PairingCoordinator::makeLinkConfiguration(const StoredAuthorityTicket& ticket) -> Result<RuntimeLinkConfiguration> {
    auto authority = std::make_shared<const PairingLinkAuthority>(shared_from_this(), ticket);
    return linkConfigurationResolvedBy(localPeerID_, std::move(authority), ticket,
                                       handshakeRefusal(PairingCoordinatorError::authorityUnavailable).error());
}

auto PairingCoordinator::pendingRecord(const UuidBytes& invitationID) -> Result<std::optional<PendingInvitationRecord>> {
    const auto record = registry_->recordFor(invitationID);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::nullopt;
    if ((*record)->consumed()) return handshakeRefusal(PairingCoordinatorError::invitationConsumed);
    return *(*record)->pending();
}

auto PairingCoordinator::resolveDescriptor(const std::optional<ActiveConfig>& active,
                                           const std::optional<OnboardingDraft>& draft,
                                           const ConfigRepository& configRepo, const DraftRepository& draftRepo,
                                           CredentialRepository& credentials)
    -> Result<std::optional<PairingAttemptDescriptor>> {
    using Descriptor = std::optional<PairingAttemptDescriptor>;
    const auto expectedHost = [&](const PeerID& hostPeerID) {
        return draft->role == RuntimeRole::satellite ? std::optional(hostPeerID) : std::nullopt;
    };
    // Expires the invitation on the spot and offers nothing.
    const auto expire = [&](const UuidBytes& id, const PendingInvitationRecord& pending) -> Result<Descriptor> {
        if (auto expired = expirePending(id, pending, configRepo, draftRepo, credentials); !expired)
            return std::unexpected(expired.error());
        return std::nullopt;
    };
    // The bootstrap secret loads with 32 bytes while the invitation is unexpired, before and after.
    const auto bootstrapUsable = [&](const UuidBytes& id, const PendingInvitationRecord& pending,
                                     bool& expired) -> Result<bool> {
        expired = nowUnixMs_() >= pending.expiresAtUnixMs;
        if (expired) return false;
        const auto secret = bootstrapSecrets_->load(id);
        if (!secret) return std::unexpected(ConfigurationError(secret.error()));
        if (!*secret || (*secret)->size() != PairingInvitation::bootstrapSecretByteCount) return false;
        expired = nowUnixMs_() >= pending.expiresAtUnixMs;
        return !expired;
    };

    if (!draft) {
        if (!active || !active->credentialID) return std::nullopt;
        const auto key = loadPairingKey(credentials, *active->credentialID);
        if (!key) return std::unexpected(key.error());
        if (!*key) return std::nullopt;
        return PairingAttemptDescriptor{{storedOfferFor(**key)}, active->expectedPeerID, helloKeysFor(**key)};
    }
    if (!draft->pairing) return std::nullopt;

    if (const auto* reuse = std::get_if<DraftPairing::ReuseActive>(&draft->pairing->value)) {
        if (!active || active->expectedPeerID != reuse->peerID || active->credentialID != reuse->credentialID)
            return std::nullopt;
        const auto key = loadPairingKey(credentials, reuse->credentialID);
        if (!key) return std::unexpected(key.error());
        if (!*key) return std::nullopt;
        return PairingAttemptDescriptor{{storedOfferFor(**key)}, reuse->peerID, helloKeysFor(**key)};
    }

    if (const auto* invitation = std::get_if<DraftPairing::Invitation>(&draft->pairing->value)) {
        const auto pending = pendingRecord(invitation->invitationID);
        if (!pending) return std::unexpected(pending.error());
        if (!*pending || (*pending)->hostPeerID != invitation->hostPeerID || (*pending)->draftID != draft->draftID)
            return std::nullopt;
        bool expired = false;
        const auto usable = bootstrapUsable(invitation->invitationID, **pending, expired);
        if (!usable) return std::unexpected(usable.error());
        if (expired) return expire(invitation->invitationID, **pending);
        if (!*usable) return std::nullopt;
        return PairingAttemptDescriptor{{CredentialOffer::bootstrap(invitation->invitationID)},
                                        expectedHost(invitation->hostPeerID), {}};
    }

    const auto& candidate = std::get<DraftPairing::Candidate>(draft->pairing->value);
    if (candidate.transcriptHash.size() != 32) return std::nullopt;
    const auto key = loadPairingKey(credentials, candidate.credentialID);
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::nullopt;
    const auto record = registry_->recordFor(candidate.invitationID);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::nullopt;
    if (const auto* consumed = (*record)->consumed()) {
        if (!candidate.authenticatedAtMs || consumed->peerID != candidate.peerID ||
            consumed->credentialID != candidate.credentialID)
            return std::nullopt;
        return PairingAttemptDescriptor{{storedOfferFor(**key)}, candidate.peerID, helloKeysFor(**key)};
    }
    const PendingInvitationRecord pending = *(*record)->pending();
    if (candidate.authenticatedAtMs || pending.draftID != draft->draftID) return std::nullopt;
    bool expired = false;
    const auto usable = bootstrapUsable(candidate.invitationID, pending, expired);
    if (!usable) return std::unexpected(usable.error());
    if (expired) return expire(candidate.invitationID, pending);
    if (!*usable) return std::nullopt;
    return PairingAttemptDescriptor{{storedOfferFor(**key), CredentialOffer::bootstrap(candidate.invitationID)},
                                    expectedHost(pending.hostPeerID), helloKeysFor(**key)};
}

auto PairingCoordinator::prepare(const CredentialRequest& request, const std::function<bool()>& authorityIsCurrent)
    -> Result<PreparedCredential> {
    return configuration_->withLockedRepositories(
        [&](const ConfigRepository& configRepo, const DraftRepository& draftRepo,
            CredentialRepository& credentials) -> Result<PreparedCredential> {
            if (!authorityIsCurrent()) return handshakeRefusal(PairingCoordinatorError::authorityUnavailable);
            const auto& transcript = request.transcript;
            if (transcript.selectOffer() != request.selectedOffer)
                return handshakeRefusal(PairingCoordinatorError::authorityUnavailable);
            // Our identity in exactly one position, the requester's in the other.
            const bool localIsHost = transcript.hostPeerID() == localPeerID_;
            const bool positionsFit =
                localIsHost ? transcript.satellitePeerID() == request.remotePeerID
                            : transcript.satellitePeerID() == localPeerID_ && transcript.hostPeerID() == request.remotePeerID;
            if (!positionsFit || request.remotePeerID == localPeerID_)
                return handshakeRefusal(PairingCoordinatorError::authorityUnavailable);

            const auto draft = draftRepo.load();
            if (!draft) return std::unexpected(draft.error());
            std::optional<RuntimeRole> role = *draft ? (*draft)->role : std::nullopt;
            if (!role) {
                const auto active = configRepo.loadActive();
                if (!active) return std::unexpected(active.error());
                if (!*active) return handshakeRefusal(PairingCoordinatorError::authorityUnavailable);
                role = (*active)->role;
            }
            if (localIsHost != (*role == RuntimeRole::host))
                return handshakeRefusal(PairingCoordinatorError::authorityUnavailable);

            if (const auto* stored = std::get_if<CredentialOffer::Stored>(&request.selectedOffer.value)) {
                if (stored->credentialTag.size() != CredentialOffer::tagSize)
                    return handshakeRefusal(PairingCoordinatorError::credentialUnavailable);
                auto resolved = resolveStoredCredential(stored->credentialTag, request.remotePeerID, configRepo,
                                                        draftRepo, credentials);
                if (!resolved) return std::unexpected(resolved.error());
                if (!authorityIsCurrent()) return handshakeRefusal(PairingCoordinatorError::authorityUnavailable);
                PairingPreparedCommit prepared{resolved->source, request.remotePeerID, request.selectedOffer,
                                               resolved->credentialID, transcript.sessionID(request.selectedOffer)};
                return PreparedCredential{CredentialMaterial{std::move(resolved->psk), resolved->credentialID.value()},
                                          std::move(prepared)};
            }
            const auto& bootstrap = std::get<CredentialOffer::Bootstrap>(request.selectedOffer.value);
            return prepareBootstrap(request, bootstrap.invitationID, authorityIsCurrent, configRepo, draftRepo,
                                    credentials);
        });
}

// Writes, in this order: the derived key under a new credential ID, the draft naming it as an
// unauthenticated candidate, and the removal of the candidate key it replaces. A check that
// fails after the first write deletes the new key again; a read error or a failed draft write
// leaves it for start-up reconciliation.
auto PairingCoordinator::prepareBootstrap(const CredentialRequest& request, const UuidBytes& invitationID,
                                          const std::function<bool()>& authorityIsCurrent,
                                          const ConfigRepository& configRepo, const DraftRepository& draftRepo,
                                          CredentialRepository& credentials) -> Result<PreparedCredential> {
    const auto loadedDraft = draftRepo.load();
    if (!loadedDraft) return std::unexpected(loadedDraft.error());
    if (!*loadedDraft) return handshakeRefusal(PairingCoordinatorError::invitationUnavailable);
    const OnboardingDraft draft = **loadedDraft;
    const auto found = pendingRecord(invitationID);
    if (!found) return std::unexpected(found.error());
    if (!*found) return handshakeRefusal(PairingCoordinatorError::invitationUnavailable);
    const PendingInvitationRecord record = **found;
    if (record.draftID != draft.draftID || !draft.role)
        return handshakeRefusal(PairingCoordinatorError::invitationUnavailable);
    const bool rolesFit = *draft.role == RuntimeRole::satellite
                              ? request.remotePeerID == record.hostPeerID && record.hostPeerID != localPeerID_
                              : localPeerID_ == record.hostPeerID && request.remotePeerID != localPeerID_;
    if (!rolesFit) return handshakeRefusal(PairingCoordinatorError::invitationUnavailable);

    const auto secret = bootstrapSecrets_->load(invitationID);
    if (!secret) return std::unexpected(ConfigurationError(secret.error()));
    if (!*secret || (*secret)->size() != PairingInvitation::bootstrapSecretByteCount)
        return handshakeRefusal(PairingCoordinatorError::invitationUnavailable);
    const auto expireNow = [&]() -> Result<PreparedCredential> {
        if (auto expired = expirePending(invitationID, record, configRepo, draftRepo, credentials); !expired)
            return std::unexpected(expired.error());
        return handshakeRefusal(PairingCoordinatorError::invitationExpired);
    };
    if (nowUnixMs_() >= record.expiresAtUnixMs) return expireNow();

    const auto* heldInvitation = draft.pairing ? std::get_if<DraftPairing::Invitation>(&draft.pairing->value) : nullptr;
    const auto* heldCandidate = draft.pairing ? std::get_if<DraftPairing::Candidate>(&draft.pairing->value) : nullptr;
    const bool draftHoldsInvitation = (heldInvitation && heldInvitation->invitationID == invitationID) ||
                                      (heldCandidate && heldCandidate->invitationID == invitationID &&
                                       !heldCandidate->authenticatedAtMs);
    if (!draftHoldsInvitation) return handshakeRefusal(PairingCoordinatorError::draftChanged);

    const auto& transcriptHash = request.transcript.transcriptHash();
    const Bytes hash(transcriptHash.begin(), transcriptHash.end());
    auto derived = PairingKeyDerivation::persistentPSK((*secret)->view(), hash);
    // Both inputs were checked at 32 bytes above, so this never fails in practice.
    if (!derived) return handshakeRefusal(PairingCoordinatorError::invitationUnavailable);
    SecretBytes psk(std::move(*derived));
    const CredentialID newID = makeCredentialID_();
    const std::optional<CredentialID> earlierID = draft.pairing->referencedCredentialID();

    if (!authorityIsCurrent()) return handshakeRefusal(PairingCoordinatorError::authorityUnavailable);
    if (auto saved = credentials.save(psk.view(), newID); !saved) return std::unexpected(ConfigurationError(saved.error()));
    const auto undo = [&] { (void)credentials.remove(newID); };
    if (!authorityIsCurrent()) {
        undo();
        return handshakeRefusal(PairingCoordinatorError::authorityUnavailable);
    }
    if (nowUnixMs_() >= record.expiresAtUnixMs) {
        undo();
        return expireNow();
    }
    const auto recheck = registry_->recordFor(invitationID);
    if (!recheck) return std::unexpected(recheck.error());
    const auto redraft = draftRepo.load();
    if (!redraft) return std::unexpected(redraft.error());
    const bool unchanged = *recheck && (*recheck)->pending() && *(*recheck)->pending() == record && *redraft &&
                           **redraft == draft;
    if (!unchanged) {
        undo();
        return handshakeRefusal(PairingCoordinatorError::draftChanged);
    }
    if (!authorityIsCurrent()) {
        undo();
        return handshakeRefusal(PairingCoordinatorError::authorityUnavailable);
    }

    OnboardingDraft updated = draft;
    updated.pairing = DraftPairing::candidate(invitationID, newID, request.remotePeerID, hash, std::nullopt);
    updated.selectedPeerID = request.remotePeerID;
    if (auto saved = draftRepo.save(updated); !saved) return std::unexpected(saved.error());

    if (earlierID && *earlierID != newID) {
        const auto active = configRepo.loadActive();
        if (!active) return std::unexpected(active.error());
        if (!(*active && (*active)->credentialID == earlierID)) (void)credentials.remove(*earlierID);
    }

    PairingPreparedCommit prepared{PairingPreparedCommit::Candidate{invitationID, newID, hash}, request.remotePeerID,
                                   request.selectedOffer, newID, request.transcript.sessionID(request.selectedOffer)};
    return PreparedCredential{CredentialMaterial{std::move(psk), newID.value()}, std::move(prepared)};
}

auto PairingCoordinator::resolveStoredCredential(const Bytes& requestedTag, const PeerID& remotePeerID,
                                                 const ConfigRepository& configRepo, const DraftRepository& draftRepo,
                                                 CredentialRepository& credentials) -> Result<StoredCredential> {
    const auto unavailable = [] { return handshakeRefusal(PairingCoordinatorError::credentialUnavailable); };
    const auto active = configRepo.loadActive();
    if (!active) return std::unexpected(active.error());
    const auto draft = draftRepo.load();
    if (!draft) return std::unexpected(draft.error());
    // The key under `id`, when it has 32 bytes and the requested tag.
    const auto matchingKey = [&](const CredentialID& id) -> Result<std::optional<SecretBytes>> {
        auto key = loadPairingKey(credentials, id);
        if (!key || !*key) return key;
        if (!keyHasTag(**key, requestedTag)) return std::nullopt;
        return key;
    };

    if (!*draft) {
        if (!*active || !(*active)->credentialID) return unavailable();
        const auto& config = **active;
        if (config.expectedPeerID && *config.expectedPeerID != remotePeerID) return unavailable();
        auto key = matchingKey(*config.credentialID);
        if (!key) return std::unexpected(key.error());
        if (!*key) return unavailable();
        return StoredCredential{std::move(**key), *config.credentialID, PairingPreparedCommit::Active{*config.credentialID}};
    }
    const auto& pairing = (*draft)->pairing;
    if (!pairing || pairing->kind() == DraftPairing::Case::invitation) return unavailable();
    if (const auto* reuse = std::get_if<DraftPairing::ReuseActive>(&pairing->value)) {
        if (reuse->peerID != remotePeerID || !*active || (*active)->expectedPeerID != reuse->peerID ||
            (*active)->credentialID != reuse->credentialID)
            return unavailable();
        auto key = matchingKey(reuse->credentialID);
        if (!key) return std::unexpected(key.error());
        if (!*key) return unavailable();
        return StoredCredential{std::move(**key), reuse->credentialID, PairingPreparedCommit::Active{reuse->credentialID}};
    }

    const auto candidate = std::get<DraftPairing::Candidate>(pairing->value);
    if (candidate.peerID != remotePeerID) return unavailable();
    auto key = matchingKey(candidate.credentialID);
    if (!key) return std::unexpected(key.error());
    if (!*key) return unavailable();
    const auto record = registry_->recordFor(candidate.invitationID);
    if (!record) return std::unexpected(record.error());
    if (!*record) return unavailable();
    StoredCredential result{std::move(**key), candidate.credentialID,
                            PairingPreparedCommit::Candidate{candidate.invitationID, candidate.credentialID,
                                                             candidate.transcriptHash}};
    if (const auto* consumed = (*record)->consumed()) {
        if (!candidate.authenticatedAtMs || consumed->peerID != candidate.peerID ||
            consumed->credentialID != candidate.credentialID)
            return handshakeRefusal(PairingCoordinatorError::commitConflict);
        return result;
    }
    if (candidate.authenticatedAtMs) return handshakeRefusal(PairingCoordinatorError::commitConflict);
    const PendingInvitationRecord pending = *(*record)->pending();
    const auto expireNow = [&]() -> Result<StoredCredential> {
        if (auto expired = expirePending(candidate.invitationID, pending, configRepo, draftRepo, credentials); !expired)
            return std::unexpected(expired.error());
        return handshakeRefusal(PairingCoordinatorError::invitationExpired);
    };
    if (nowUnixMs_() >= pending.expiresAtUnixMs) return expireNow();
    const auto secret = bootstrapSecrets_->load(candidate.invitationID);
    if (!secret || !*secret || (*secret)->size() != PairingInvitation::bootstrapSecretByteCount)
        return handshakeRefusal(PairingCoordinatorError::bootstrapSecretUnavailable);
    if (nowUnixMs_() >= pending.expiresAtUnixMs) return expireNow();
    return result;
}

// Writes, in this order, so that a stop anywhere leaves what start-up recovery finishes: the
// draft's authentication time, the registry's consumed record, the removal of the bootstrap
// secret. The active configuration is written only to pin the peer of an active credential.
auto PairingCoordinator::commit(const AuthenticatedPeerCommit& commit, const PairingPreparedCommit& prepared,
                                const std::function<bool()>& authorityIsCurrent) -> Result<bool> {
    if (!PairingAttemptAuthority::matches(prepared, commit)) return false;
    return configuration_->withLockedRepositories(
        [&](const ConfigRepository& configRepo, const DraftRepository& draftRepo,
            CredentialRepository& credentials) -> Result<bool> {
            if (!authorityIsCurrent()) return false;
            if (const auto* source = std::get_if<PairingPreparedCommit::Active>(&prepared.source)) {
                const auto active = configRepo.loadActive();
                if (!active) return std::unexpected(active.error());
                if (!*active || (*active)->credentialID != source->credentialID) return false;
                const auto key = loadPairingKey(credentials, source->credentialID);
                if (!key) return std::unexpected(key.error());
                if (!*key || storedOfferFor(**key) != commit.selectedOffer) return false;
                if (const auto& expected = (*active)->expectedPeerID) return *expected == commit.remotePeerID;
                if (!authorityIsCurrent()) return false;
                ActiveConfig pinned = **active;
                pinned.expectedPeerID = commit.remotePeerID;
                if (auto written = configRepo.writeActive(pinned); !written) return std::unexpected(written.error());
                return true;
            }

            const auto& source = std::get<PairingPreparedCommit::Candidate>(prepared.source);
            const auto loadedDraft = draftRepo.load();
            if (!loadedDraft) return std::unexpected(loadedDraft.error());
            if (!*loadedDraft || !(*loadedDraft)->pairing) return false;
            OnboardingDraft draft = **loadedDraft;
            const auto* held = std::get_if<DraftPairing::Candidate>(&draft.pairing->value);
            if (!held || held->invitationID != source.invitationID || held->credentialID != source.credentialID ||
                held->transcriptHash != source.transcriptHash || held->peerID != commit.remotePeerID)
                return false;
            const DraftPairing::Candidate candidate = *held;
            const auto key = loadPairingKey(credentials, source.credentialID);
            if (!key) return std::unexpected(key.error());
            if (!*key) return false;
            const bool offerFits = commit.selectedOffer == CredentialOffer::bootstrap(source.invitationID) ||
                                   commit.selectedOffer == storedOfferFor(**key);
            if (!offerFits) return false;
            const auto record = registry_->recordFor(source.invitationID);
            if (!record) return std::unexpected(record.error());
            if (!*record) return false;
            if (const auto* consumed = (*record)->consumed()) {
                return candidate.authenticatedAtMs && consumed->peerID == commit.remotePeerID &&
                       consumed->credentialID == source.credentialID;
            }
            const PendingInvitationRecord pending = *(*record)->pending();
            if (!candidate.authenticatedAtMs) {
                const std::int64_t now = nowUnixMs_();
                if (!authorityIsCurrent()) return false;
                if (now >= pending.expiresAtUnixMs) {
                    if (auto expired = expirePending(source.invitationID, pending, configRepo, draftRepo, credentials);
                        !expired)
                        return std::unexpected(expired.error());
                    return false;
                }
                draft.pairing = DraftPairing::candidate(candidate.invitationID, candidate.credentialID,
                                                        candidate.peerID, candidate.transcriptHash, now);
                if (auto saved = draftRepo.save(draft); !saved) return std::unexpected(saved.error());
            }
            const auto consumption = registry_->consume(
                source.invitationID, pending,
                ConsumedInvitationRecord{nowUnixMs_(), commit.remotePeerID, source.credentialID});
            if (!consumption) return std::unexpected(consumption.error());
            if (*consumption != InvitationConsumptionResult::consumed &&
                *consumption != InvitationConsumptionResult::alreadyConsumed)
                return false;
            (void)bootstrapSecrets_->remove(source.invitationID);
            return true;
        });
}

}  // namespace veltrin

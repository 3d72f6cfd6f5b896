#include "VeltrinRuntime/Configuration/StoredPeerAuthority.hpp"

#include "Toolkit/Crypto.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"

namespace veltrin {
namespace {

std::unexpected<ConfigurationError> storedRefusal(StoredPeerAuthorityError error) {
    return std::unexpected(ConfigurationError(error));
}

// The tag of a stored offer of exactly the tag's size; nothing for any other offer.
const Bytes* exactStoredTag(const CredentialOffer& offer) {
    const auto* stored = std::get_if<CredentialOffer::Stored>(&offer.value);
    if (!stored || stored->credentialTag.size() != CredentialOffer::tagSize) return nullptr;
    return &stored->credentialTag;
}

bool tagMatchesKey(const Bytes& tag, const SecretBytes& key) {
    return crypto::constantTimeEqual(CredentialOffer::credentialTag(key.view()), tag);
}

}  // namespace

StoredPeerAuthority::StoredPeerAuthority(std::shared_ptr<ConfigurationCoordinator> coordinator,
                                         CredentialID credentialID, PeerID localPeerID,
                                         const StoredAuthorityTicket& ticket,
                                         std::shared_ptr<HandshakeAttemptTicket> attemptTicket)
    : coordinator_(std::move(coordinator)),
      credentialID_(std::move(credentialID)),
      localPeerID_(std::move(localPeerID)),
      ticket_(ticket),
      attemptTicket_(std::move(attemptTicket)) {}

StoredPeerAuthority::StoredPeerAuthority(std::shared_ptr<ConfigurationCoordinator> coordinator,
                                         CredentialID credentialID, PeerID localPeerID,
                                         const std::shared_ptr<StoredAuthorityFence>& fence)
    : StoredPeerAuthority(std::move(coordinator), std::move(credentialID), std::move(localPeerID), fence->reserve(),
                          nullptr) {}

bool StoredPeerAuthority::isCurrent() const {
    return ticket_.isCurrent() && (!attemptTicket_ || attemptTicket_->isCurrent());
}

std::expected<CredentialOffer, ConfigurationError> StoredPeerAuthority::credentialOffer() const {
    if (!isCurrent() || !ticket_.isCurrent()) return storedRefusal(StoredPeerAuthorityError::staleAuthority);
    const auto active = coordinator_->loadActiveStoredCredential(credentialID_);
    if (!active) return std::unexpected(active.error());
    if (!*active) return storedRefusal(StoredPeerAuthorityError::credentialNotActive);
    auto offer = CredentialOffer::stored(CredentialOffer::credentialTag((*active)->psk.view()));
    if (!ticket_.isCurrent() || !isCurrent()) return storedRefusal(StoredPeerAuthorityError::staleAuthority);
    return offer;
}

void StoredPeerAuthority::prepareCredential(const CredentialRequest& request,
                                            HandshakeCredentialProvider::Completion completion) {
    completion(prepareCredentialSynchronously(request));
}

void StoredPeerAuthority::commit(const AuthenticatedPeerCommit& commit, PeerCommitStore::Completion completion) {
    completion(commitSynchronously(commit));
}

std::expected<CredentialMaterial, LinkFailure> StoredPeerAuthority::prepareCredentialSynchronously(
    const CredentialRequest& request) {
    if (!isCurrent()) return std::unexpected(LinkFailure::credentialPreparationFailed);
    auto material = prepare(request);
    if (!material || !isCurrent()) return std::unexpected(LinkFailure::credentialPreparationFailed);
    return std::move(*material);
}

std::expected<CredentialMaterial, ConfigurationError> StoredPeerAuthority::prepare(const CredentialRequest& request) {
    if (!isCurrent()) return storedRefusal(StoredPeerAuthorityError::staleAuthority);
    const Bytes* tag = exactStoredTag(request.selectedOffer);
    if (!tag) return storedRefusal(StoredPeerAuthorityError::credentialNotActive);
    if (request.transcript.selectOffer() != request.selectedOffer)
        return storedRefusal(StoredPeerAuthorityError::credentialNotActive);

    const auto& transcript = request.transcript;
    const PeerID* remote = nullptr;
    if (transcript.hostPeerID() == localPeerID_)
        remote = &transcript.satellitePeerID();
    else if (transcript.satellitePeerID() == localPeerID_)
        remote = &transcript.hostPeerID();
    // A transcript naming us on both sides (or on neither) never fits.
    if (!remote || *remote == localPeerID_ || *remote != request.remotePeerID)
        return storedRefusal(StoredPeerAuthorityError::credentialNotActive);

    auto active = coordinator_->loadActiveStoredCredential(credentialID_);
    if (!active) return std::unexpected(active.error());
    if (!*active) return storedRefusal(StoredPeerAuthorityError::credentialNotActive);
    if (!tagMatchesKey(*tag, (*active)->psk)) return storedRefusal(StoredPeerAuthorityError::credentialNotActive);
    if ((*active)->expectedPeerID && *(*active)->expectedPeerID != request.remotePeerID)
        return storedRefusal(StoredPeerAuthorityError::credentialNotActive);

    if (auto remembered = rememberPrepared(PreparedCommit{request.remotePeerID, request.selectedOffer,
                                                          credentialID_.value(),
                                                          transcript.sessionID(request.selectedOffer)});
        !remembered)
        return std::unexpected(remembered.error());
    return CredentialMaterial{std::move((*active)->psk), credentialID_.value()};
}

std::expected<void, ConfigurationError> StoredPeerAuthority::rememberPrepared(PreparedCommit prepared) {
    std::lock_guard guard(preparedLock_);
    const auto found = preparedCommits_.find(prepared.sessionID);
    if (found != preparedCommits_.end()) {
        if (found->second != prepared) return storedRefusal(StoredPeerAuthorityError::credentialNotActive);
        return {};
    }
    preparedOrder_.push_back(prepared.sessionID);
    auto key = prepared.sessionID;
    preparedCommits_.emplace(std::move(key), std::move(prepared));
    while (preparedOrder_.size() > preparedLimit) {
        preparedCommits_.erase(preparedOrder_.front());
        preparedOrder_.pop_front();
    }
    return {};
}

bool StoredPeerAuthority::preparedCommitMatches(const AuthenticatedPeerCommit& commit) const {
    std::lock_guard guard(preparedLock_);
    const auto found = preparedCommits_.find(commit.sessionID);
    if (found == preparedCommits_.end()) return false;
    const auto& prepared = found->second;
    return prepared.remotePeerID == commit.remotePeerID && prepared.selectedOffer == commit.selectedOffer &&
           prepared.credentialID == commit.credentialID && prepared.sessionID == commit.sessionID;
}

bool StoredPeerAuthority::commitSynchronously(const AuthenticatedPeerCommit& commit) {
    if (!isCurrent()) return false;
    const auto committed = commitSteps(commit);
    if (!committed || !isCurrent()) return false;
    return *committed;
}

std::expected<bool, ConfigurationError> StoredPeerAuthority::commitSteps(const AuthenticatedPeerCommit& commit) {
    if (!isCurrent()) return false;
    if (commit.credentialID != credentialID_.value()) return false;
    const Bytes* tag = exactStoredTag(commit.selectedOffer);
    if (!tag) return false;
    if (!preparedCommitMatches(commit)) return false;
    const auto active = coordinator_->loadActiveStoredCredential(credentialID_);
    if (!active) return std::unexpected(active.error());
    if (!*active || !tagMatchesKey(*tag, (*active)->psk)) return false;
    const auto pinned =
        coordinator_->commitStoredPeerID(commit.remotePeerID, credentialID_, [this] { return isCurrent(); });
    if (!pinned) return std::unexpected(pinned.error());
    return *pinned == StoredPeerPinResult::pinned || *pinned == StoredPeerPinResult::alreadyPinned;
}

}  // namespace veltrin

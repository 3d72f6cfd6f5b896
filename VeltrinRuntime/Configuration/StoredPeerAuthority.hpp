#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/CredentialRequest.hpp"
#include "PeerLink/HandshakeAttemptTicket.hpp"
#include "PeerLink/HandshakeCredentialProvider.hpp"
#include "PeerLink/LinkFailure.hpp"
#include "PeerLink/PeerID.hpp"
#include "Toolkit/Bytes.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/CredentialID.hpp"
#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"

namespace veltrin {

class ConfigurationCoordinator;

// The credential authority of one handshake attempt of a paired computer: it hands the link
// the active configuration's 32-byte key when the peer selects its stored offer, and on the
// authenticated commit pins the peer into the active configuration the first time.
//
// It refuses everything once its runtime ticket is stale or its attempt ticket ended, testing
// that before, between and after its store accesses. The stores are read and written through
// the configuration coordinator, under its lock; the authority's own mutex guards only the
// remembered prepared commits and is never held while the coordinator is called.
//
// Both link calls run their work on the calling thread (the link calls them on a queue of
// their own) and answer the completion exactly once before returning.
class StoredPeerAuthority final : public HandshakeCredentialProvider, public PeerCommitStore {
public:
    static constexpr std::size_t preparedLimit = 64;

    // One attempt's authority, under the runtime ticket and the attempt's ticket.
    StoredPeerAuthority(std::shared_ptr<ConfigurationCoordinator> coordinator, CredentialID credentialID,
                        PeerID localPeerID, const StoredAuthorityTicket& ticket,
                        std::shared_ptr<HandshakeAttemptTicket> attemptTicket);
    // An authority tied to no attempt, under a ticket it reserves now (every earlier ticket of
    // the fence turns stale).
    StoredPeerAuthority(std::shared_ptr<ConfigurationCoordinator> coordinator, CredentialID credentialID,
                        PeerID localPeerID, const std::shared_ptr<StoredAuthorityFence>& fence);

    const CredentialID& credentialID() const { return credentialID_; }

    // The stored offer of the active key.
    std::expected<CredentialOffer, ConfigurationError> credentialOffer() const;
    // Makes this authority's ticket stale, as `StoredAuthorityTicket::invalidate`.
    void invalidate() const { ticket_.invalidate(); }
    // The runtime ticket is current and, if there is one, the attempt ticket too.
    bool isCurrent() const;

    void prepareCredential(const CredentialRequest& request, HandshakeCredentialProvider::Completion completion) override;
    void commit(const AuthenticatedPeerCommit& commit, PeerCommitStore::Completion completion) override;

    // The same on the caller's thread, as results.
    std::expected<CredentialMaterial, LinkFailure> prepareCredentialSynchronously(const CredentialRequest& request);
    bool commitSynchronously(const AuthenticatedPeerCommit& commit);

private:
    friend struct StoredPeerAuthorityTestAccess;

    struct PreparedCommit {
        PeerID remotePeerID;
        CredentialOffer selectedOffer;
        std::string credentialID;
        Bytes sessionID;
        bool operator==(const PreparedCommit&) const = default;
    };

    std::expected<CredentialMaterial, ConfigurationError> prepare(const CredentialRequest& request);
    std::expected<bool, ConfigurationError> commitSteps(const AuthenticatedPeerCommit& commit);
    std::expected<void, ConfigurationError> rememberPrepared(PreparedCommit prepared);
    bool preparedCommitMatches(const AuthenticatedPeerCommit& commit) const;

    std::shared_ptr<ConfigurationCoordinator> coordinator_;
    CredentialID credentialID_;
    PeerID localPeerID_;
    StoredAuthorityTicket ticket_;
    std::shared_ptr<HandshakeAttemptTicket> attemptTicket_;  // null: tied to no attempt

    mutable std::mutex preparedLock_;
    std::map<Bytes, PreparedCommit> preparedCommits_;
    std::deque<Bytes> preparedOrder_;  // oldest first
};

}  // namespace veltrin

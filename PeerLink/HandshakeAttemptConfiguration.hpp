#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/HandshakeAttemptTicket.hpp"
#include "PeerLink/HandshakeCredentialProvider.hpp"
#include "PeerLink/HelloProof.hpp"
#include "PeerLink/PeerID.hpp"

namespace veltrin {

// Everything one handshake needs from outside the link.
class HandshakeAttemptConfiguration {
public:
    HandshakeAttemptConfiguration(std::vector<CredentialOffer> offers, std::optional<PeerID> expectedPeerID,
                                  std::shared_ptr<HandshakeCredentialProvider> credentialProvider,
                                  std::shared_ptr<PeerCommitStore> peerCommitStore,
                                  std::vector<HelloProofKey> helloKeys = {})
        : offers_(std::move(offers)), expectedPeerID_(std::move(expectedPeerID)),
          credentialProvider_(std::move(credentialProvider)), peerCommitStore_(std::move(peerCommitStore)),
          helloKeys_(std::move(helloKeys)) {}

    // The offers this side puts into its hello.
    const std::vector<CredentialOffer>& offers() const { return offers_; }
    // The peer this side requires, if any.
    const std::optional<PeerID>& expectedPeerID() const { return expectedPeerID_; }
    const std::shared_ptr<HandshakeCredentialProvider>& credentialProvider() const { return credentialProvider_; }
    const std::shared_ptr<PeerCommitStore>& peerCommitStore() const { return peerCommitStore_; }
    // The hello keys of the stored offers: the satellite proves its hello with the one of its
    // stored offer, the host checks the proof against them. Read with the offers, from the
    // same stored key, so they cost no read of their own.
    const std::vector<HelloProofKey>& helloKeys() const { return helloKeys_; }
    // Whether the offers hold a bootstrap offer (a pairing being established).
    bool takesBootstrap() const {
        for (const auto& offer : offers_) {
            if (offer.isBootstrap()) return true;
        }
        return false;
    }

private:
    std::vector<CredentialOffer> offers_;
    std::optional<PeerID> expectedPeerID_;
    std::shared_ptr<HandshakeCredentialProvider> credentialProvider_;
    std::shared_ptr<PeerCommitStore> peerCommitStore_;
    std::vector<HelloProofKey> helloKeys_;
};

// Produces the configuration of each connection attempt, asynchronously and
// under the attempt's ticket: the answer is nothing when the ticket is stale
// before the handler runs or when it turned stale while the handler ran.
class HandshakeAttemptConfigurationProvider {
public:
    using Completion = std::function<void(std::optional<HandshakeAttemptConfiguration>)>;
    // Calls its completion exactly once, on any thread; nothing means no
    // configuration for this attempt.
    using ResolveHandler = std::function<void(std::shared_ptr<HandshakeAttemptTicket>, Completion)>;

    explicit HandshakeAttemptConfigurationProvider(ResolveHandler resolveHandler)
        : resolveHandler_(std::move(resolveHandler)) {}

    // A provider that answers a copy of `configuration` for every current ticket.
    static HandshakeAttemptConfigurationProvider fixed(HandshakeAttemptConfiguration configuration);

    // The completion runs exactly once: at once for a stale ticket (the handler
    // is then never called), else when the handler answers.
    void resolve(std::shared_ptr<HandshakeAttemptTicket> ticket, Completion completion) const;
    // Resolves under a fresh ticket.
    void resolve(Completion completion) const;

    const ResolveHandler& resolveHandler() const { return resolveHandler_; }

private:
    ResolveHandler resolveHandler_;
};

}  // namespace veltrin

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/HandshakeAttemptConfiguration.hpp"
#include "PeerLink/HandshakeCredentialProvider.hpp"
#include "PeerLink/PeerID.hpp"

namespace veltrin {

// The identities and credential callbacks a link endpoint is made from: this installation's
// identity, the offers and expected peer of the next handshake, the credential provider and
// commit store it calls, the resolver of every later attempt, and the handler that withdraws
// the authority the configuration was made under (callable from any thread).
class RuntimeLinkConfiguration {
public:
    using InvalidateAuthorityHandler = std::function<void()>;

    // Without an attempt provider every attempt uses exactly the given offers, expected peer,
    // callbacks and hello keys.
    RuntimeLinkConfiguration(PeerID localPeerID, std::vector<CredentialOffer> offers,
                             std::optional<PeerID> expectedPeerID,
                             std::shared_ptr<HandshakeCredentialProvider> credentialProvider,
                             std::shared_ptr<PeerCommitStore> peerCommitStore,
                             std::optional<HandshakeAttemptConfigurationProvider> attemptConfigurationProvider,
                             InvalidateAuthorityHandler invalidateAuthority,
                             std::vector<HelloProofKey> helloKeys = {});

    const PeerID& localPeerID() const { return localPeerID_; }
    const std::vector<CredentialOffer>& offers() const { return offers_; }
    const std::optional<PeerID>& expectedPeerID() const { return expectedPeerID_; }
    const std::shared_ptr<HandshakeCredentialProvider>& credentialProvider() const { return credentialProvider_; }
    const std::shared_ptr<PeerCommitStore>& peerCommitStore() const { return peerCommitStore_; }
    const HandshakeAttemptConfigurationProvider& attemptConfigurationProvider() const {
        return attemptConfigurationProvider_;
    }
    const InvalidateAuthorityHandler& invalidateAuthorityHandler() const { return invalidateAuthorityHandler_; }

    // Calls the invalidation handler.
    void invalidateAuthority() const;

private:
    PeerID localPeerID_;
    std::vector<CredentialOffer> offers_;
    std::optional<PeerID> expectedPeerID_;
    std::shared_ptr<HandshakeCredentialProvider> credentialProvider_;
    std::shared_ptr<PeerCommitStore> peerCommitStore_;
    HandshakeAttemptConfigurationProvider attemptConfigurationProvider_;
    InvalidateAuthorityHandler invalidateAuthorityHandler_;
};

}  // namespace veltrin

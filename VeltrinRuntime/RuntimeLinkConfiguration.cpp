#include "VeltrinRuntime/RuntimeLinkConfiguration.hpp"

namespace veltrin {

RuntimeLinkConfiguration::RuntimeLinkConfiguration(
    PeerID localPeerID, std::vector<CredentialOffer> offers, std::optional<PeerID> expectedPeerID,
    std::shared_ptr<HandshakeCredentialProvider> credentialProvider, std::shared_ptr<PeerCommitStore> peerCommitStore,
    std::optional<HandshakeAttemptConfigurationProvider> attemptConfigurationProvider,
    InvalidateAuthorityHandler invalidateAuthority, std::vector<HelloProofKey> helloKeys)
    : localPeerID_(std::move(localPeerID)),
      offers_(std::move(offers)),
      expectedPeerID_(std::move(expectedPeerID)),
      credentialProvider_(std::move(credentialProvider)),
      peerCommitStore_(std::move(peerCommitStore)),
      attemptConfigurationProvider_(attemptConfigurationProvider
                                        ? std::move(*attemptConfigurationProvider)
                                        : HandshakeAttemptConfigurationProvider::fixed(HandshakeAttemptConfiguration(
                                              offers_, expectedPeerID_, credentialProvider_, peerCommitStore_,
                                              std::move(helloKeys)))),
      invalidateAuthorityHandler_(std::move(invalidateAuthority)) {}

void RuntimeLinkConfiguration::invalidateAuthority() const {
    if (invalidateAuthorityHandler_) invalidateAuthorityHandler_();
}

}  // namespace veltrin

#pragma once

#include <expected>
#include <functional>

#include "PeerLink/CredentialRequest.hpp"
#include "PeerLink/LinkFailure.hpp"

namespace veltrin {

// Turns the selected offer of a handshake into its pre-shared key. Runs
// outside the link's queue; the completion is called exactly once, on any
// thread, and may come after the attempt was abandoned (the link then drops it).
class HandshakeCredentialProvider {
public:
    using Completion = std::function<void(std::expected<CredentialMaterial, LinkFailure>)>;

    virtual ~HandshakeCredentialProvider() = default;
    virtual void prepareCredential(const CredentialRequest& request, Completion completion) = 0;
};

// Records a peer once it has proved the key. True brings the link up. An
// implementation may answer false for a commit that does not match a
// credential it prepared. Same threading rules as the provider.
class PeerCommitStore {
public:
    using Completion = std::function<void(bool)>;

    virtual ~PeerCommitStore() = default;
    virtual void commit(const AuthenticatedPeerCommit& commit, Completion completion) = 0;
};

}  // namespace veltrin

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PeerLink/HandshakeCredentialProvider.hpp"

namespace veltrin::testing {

// Stands in for the pairing layer: answers the key of the offers it knows,
// remembers what it prepared, and refuses (false) a commit whose peer, offer
// or credential differs from a credential it prepared, as the real store does.
class FakeCredentialStore : public HandshakeCredentialProvider, public PeerCommitStore {
public:
    struct Entry {
        Bytes psk;
        std::string credentialID;
    };

    void add(const CredentialOffer& offer, Bytes psk, std::string credentialID) {
        entries_.emplace_back(offer, Entry{std::move(psk), std::move(credentialID)});
    }

    void prepareCredential(const CredentialRequest& request,
                           HandshakeCredentialProvider::Completion completion) override {
        requests.push_back(request);
        for (const auto& [offer, entry] : entries_) {
            if (offer == request.selectedOffer) {
                prepared_.push_back(Prepared{request.remotePeerID, offer, entry.credentialID});
                completion(CredentialMaterial{SecretBytes(entry.psk), entry.credentialID});
                return;
            }
        }
        completion(std::unexpected(LinkFailure::credentialPreparationFailed));
    }

    void commit(const AuthenticatedPeerCommit& commit, PeerCommitStore::Completion completion) override {
        commits.push_back(commit);
        for (const auto& p : prepared_) {
            if (p.peer == commit.remotePeerID && p.offer == commit.selectedOffer &&
                p.credentialID == commit.credentialID && commit.sessionID.size() == 32) {
                completion(true);
                return;
            }
        }
        completion(false);
    }

    std::vector<CredentialRequest> requests;
    std::vector<AuthenticatedPeerCommit> commits;

private:
    struct Prepared {
        PeerID peer;
        CredentialOffer offer;
        std::string credentialID;
    };
    std::vector<std::pair<CredentialOffer, Entry>> entries_;
    std::vector<Prepared> prepared_;
};

}  // namespace veltrin::testing

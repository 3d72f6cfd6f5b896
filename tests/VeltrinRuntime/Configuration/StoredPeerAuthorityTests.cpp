#include <gtest/gtest.h>

#include <functional>

#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/StoredPeerAuthority.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/HandshakeTestValues.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {

struct StoredPeerAuthorityTestAccess {
    // Remembers what the link would commit after `commit`'s preparation.
    static std::expected<void, ConfigurationError> remember(StoredPeerAuthority& authority,
                                                            const AuthenticatedPeerCommit& commit) {
        return authority.rememberPrepared(StoredPeerAuthority::PreparedCommit{
            commit.remotePeerID, commit.selectedOffer, commit.credentialID, commit.sessionID});
    }
};

namespace {

using namespace configuration_test;
using namespace handshake_test;

PeerID peerC() { return *PeerID::fromUuidString("cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee"); }

// A host (peer A) paired under credential A, its peer not yet pinned.
class StoredPeerAuthorityTest : public ::testing::Test {
protected:
    StoredPeerAuthorityTest() {
        coordinator = std::make_shared<ConfigurationCoordinator>(
            configs, std::make_shared<FileDraftRepository>(folder.path()), keys,
            std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        ActiveConfig active;
        active.role = RuntimeRole::host;
        active.credentialID = credentialA();
        EXPECT_TRUE(configs->writeActive(active));
        EXPECT_TRUE(keys->save(key, credentialA()));
        configs->writes = 0;
    }

    std::shared_ptr<StoredPeerAuthority> authority(std::shared_ptr<HandshakeAttemptTicket> attempt = nullptr) {
        if (!attempt) attempt = std::make_shared<HandshakeAttemptTicket>();
        return std::make_shared<StoredPeerAuthority>(coordinator, credentialA(), peerA(), fence->reserve(), attempt);
    }
    CredentialOffer offer() const { return CredentialOffer::stored(CredentialOffer::credentialTag(key)); }
    // A handshake of this host with `remote`.
    CredentialRequest request(const PeerID& remote = peerB()) { return requestFor(transcriptFor(peerA(), remote, {offer()}), remote); }
    std::optional<PeerID> pinned() { return (**configs->loadActive()).expectedPeerID; }

    TemporaryFolder folder;
    std::shared_ptr<CountingConfigRepository> configs = std::make_shared<CountingConfigRepository>(folder.path());
    std::shared_ptr<InMemoryCredentialRepository> keys = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<ConfigurationCoordinator> coordinator;
    std::shared_ptr<StoredAuthorityFence> fence = StoredAuthorityFence::make();
    Bytes key = Bytes(32, 0x3c);
};

TEST_F(StoredPeerAuthorityTest, FirstCommitPinsThePeerAndLaterOnesFitOnlyThatPeer) {
    auto first = authority();
    const auto asked = request();
    const auto material = first->prepareCredentialSynchronously(asked);
    ASSERT_TRUE(material);
    EXPECT_EQ(Bytes(material->psk.view().begin(), material->psk.view().end()), key);
    EXPECT_EQ(material->credentialID, credentialA().value());
    EXPECT_EQ(first->credentialOffer(), offer());

    bool answered = false;
    first->commit(commitFor(asked, material->credentialID), [&](bool ok) { answered = ok; });
    EXPECT_TRUE(answered);
    EXPECT_EQ(pinned(), peerB());
    EXPECT_EQ(configs->writes, 1);
    // The same commit again finds the peer pinned and writes nothing.
    EXPECT_TRUE(first->commitSynchronously(commitFor(asked, material->credentialID)));
    EXPECT_EQ(configs->writes, 1);

    // Another peer now fails preparation.
    auto second = authority();
    EXPECT_EQ(second->prepareCredentialSynchronously(request(peerC())).error(), LinkFailure::credentialPreparationFailed);
}

// Whatever the remote claims, these fail preparation and write nothing.
TEST_F(StoredPeerAuthorityTest, RequestsThatDoNotFitTheActiveCredentialFail) {
    const Bytes tag = CredentialOffer::credentialTag(key);
    const auto bootstrap = CredentialOffer::bootstrap(*parseUuid("e0000000-0000-4000-8000-00000000000a"));
    Bytes longer = tag;
    longer.push_back(0);
    const auto shorter = CredentialOffer::stored(Bytes(tag.begin(), tag.end() - 1));
    const auto otherKey = CredentialOffer::stored(CredentialOffer::credentialTag(Bytes(32, 0x11)));

    struct Case {
        const char* name;
        CredentialRequest request;
    };
    auto swapped = request();
    swapped.transcript = transcriptFor(peerB(), peerA(), {offer()}, false);  // we are its satellite
    swapped.remotePeerID = peerC();
    auto claimsOurs = request();
    claimsOurs.remotePeerID = peerA();
    auto notOurs = requestFor(transcriptFor(peerB(), peerC(), {offer()}), peerB());
    auto notSelected = request();
    notSelected.selectedOffer = otherKey;
    const std::vector<Case> cases{
        {"bootstrap offer", requestFor(transcriptFor(peerA(), peerB(), {bootstrap}), peerB())},
        {"15-byte tag", requestFor(transcriptFor(peerA(), peerB(), {shorter}), peerB())},
        {"17-byte tag", requestFor(transcriptFor(peerA(), peerB(), {CredentialOffer::stored(longer)}), peerB())},
        {"another key's tag", requestFor(transcriptFor(peerA(), peerB(), {otherKey}), peerB())},
        {"not the transcript's selection", notSelected},
        {"remote is not in the other position", swapped},
        {"remote claims our identity", claimsOurs},
        {"transcript without us", notOurs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tested = authority();
        EXPECT_EQ(tested->prepareCredentialSynchronously(c.request).error(), LinkFailure::credentialPreparationFailed);
        EXPECT_FALSE(tested->commitSynchronously(commitFor(c.request, credentialA().value())));
    }
    EXPECT_EQ(configs->writes, 0);
    EXPECT_EQ(pinned(), std::nullopt);
}

TEST_F(StoredPeerAuthorityTest, CommitNeedsTheSessionItPreparedWithTheSameCredential) {
    auto tested = authority();
    const auto prepared = request();
    ASSERT_TRUE(tested->prepareCredentialSynchronously(prepared));
    const auto never = request();
    EXPECT_FALSE(tested->commitSynchronously(commitFor(never, credentialA().value())));
    EXPECT_FALSE(tested->commitSynchronously(commitFor(prepared, credentialB().value())));
    auto otherPeer = commitFor(prepared, credentialA().value());
    otherPeer.remotePeerID = peerC();
    EXPECT_FALSE(tested->commitSynchronously(otherPeer));
    EXPECT_EQ(configs->writes, 0);
    EXPECT_TRUE(tested->commitSynchronously(commitFor(prepared, credentialA().value())));
}

// A session's prepared commit is fixed by its first preparation: anything else remembered for the
// same session is refused and leaves the first in place.
TEST_F(StoredPeerAuthorityTest, ADifferentPreparedCommitForThePreparedSessionIsRefused) {
    using Access = StoredPeerAuthorityTestAccess;
    auto tested = authority();
    const auto asked = request();
    ASSERT_TRUE(tested->prepareCredentialSynchronously(asked));
    const auto first = commitFor(asked, credentialA().value());

    const std::vector<std::pair<const char*, std::function<void(AuthenticatedPeerCommit&)>>> changes = {
        {"another peer", [](AuthenticatedPeerCommit& c) { c.remotePeerID = peerC(); }},
        {"another offer",
         [](AuthenticatedPeerCommit& c) {
             c.selectedOffer = CredentialOffer::stored(CredentialOffer::credentialTag(Bytes(32, 0x11)));
         }},
        {"another credential", [](AuthenticatedPeerCommit& c) { c.credentialID = credentialB().value(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        auto other = first;
        change(other);
        EXPECT_EQ(Access::remember(*tested, other).error(),
                  ConfigurationError(StoredPeerAuthorityError::credentialNotActive));
        EXPECT_FALSE(tested->commitSynchronously(other));
    }
    EXPECT_EQ(configs->writes, 0);
    // The same commit again is no conflict, and the first still commits.
    EXPECT_TRUE(Access::remember(*tested, first));
    EXPECT_TRUE(tested->commitSynchronously(first));
    EXPECT_EQ(pinned(), peerB());
}

TEST_F(StoredPeerAuthorityTest, TheSixtyFifthSessionEvictsTheFirst) {
    auto tested = authority();
    std::vector<CredentialRequest> requests;
    for (int i = 0; i < 65; ++i) {
        requests.push_back(request());
        ASSERT_TRUE(tested->prepareCredentialSynchronously(requests.back()));
    }
    EXPECT_FALSE(tested->commitSynchronously(commitFor(requests.front(), credentialA().value())));
    EXPECT_TRUE(tested->commitSynchronously(commitFor(requests[1], credentialA().value())));
    EXPECT_TRUE(tested->commitSynchronously(commitFor(requests.back(), credentialA().value())));
}

TEST_F(StoredPeerAuthorityTest, StaleTicketsRefusePreparationAndCommit) {
    // A reservation between preparation and commit.
    auto tested = authority();
    const auto asked = request();
    ASSERT_TRUE(tested->prepareCredentialSynchronously(asked));
    fence->reserve();
    EXPECT_FALSE(tested->commitSynchronously(commitFor(asked, credentialA().value())));
    EXPECT_EQ(tested->prepareCredentialSynchronously(request()).error(), LinkFailure::credentialPreparationFailed);
    EXPECT_EQ(tested->credentialOffer().error(), ConfigurationError(StoredPeerAuthorityError::staleAuthority));

    // The attempt's end.
    auto attempt = std::make_shared<HandshakeAttemptTicket>();
    auto ended = authority(attempt);
    ASSERT_TRUE(ended->prepareCredentialSynchronously(asked));
    attempt->invalidate();
    EXPECT_FALSE(ended->commitSynchronously(commitFor(asked, credentialA().value())));

    // Its own invalidation, and an authority that reserves its own ticket.
    auto own = std::make_shared<StoredPeerAuthority>(coordinator, credentialA(), peerA(), fence);
    auto older = authority();
    auto newest = std::make_shared<StoredPeerAuthority>(coordinator, credentialA(), peerA(), fence);
    EXPECT_FALSE(older->isCurrent());
    EXPECT_FALSE(own->isCurrent());
    EXPECT_TRUE(newest->isCurrent());
    newest->invalidate();
    EXPECT_FALSE(newest->isCurrent());
    EXPECT_EQ(configs->writes, 0);
}

TEST_F(StoredPeerAuthorityTest, ACredentialThatIsNoLongerActiveIsRefused) {
    auto tested = authority();
    const auto asked = request();
    ASSERT_TRUE(tested->prepareCredentialSynchronously(asked));
    auto moved = **configs->loadActive();
    moved.credentialID = credentialB();
    ASSERT_TRUE(configs->writeActive(moved));
    ASSERT_TRUE(keys->save(key, credentialB()));
    configs->writes = 0;
    EXPECT_FALSE(tested->commitSynchronously(commitFor(asked, credentialA().value())));
    EXPECT_EQ(tested->prepareCredentialSynchronously(request()).error(), LinkFailure::credentialPreparationFailed);
    EXPECT_EQ(tested->credentialOffer().error(), ConfigurationError(StoredPeerAuthorityError::credentialNotActive));
    EXPECT_EQ(configs->writes, 0);
}

}  // namespace
}  // namespace veltrin

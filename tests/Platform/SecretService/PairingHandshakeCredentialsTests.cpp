#include <gtest/gtest.h>

#include <algorithm>

#include "SecretServiceSandbox.hpp"
#include "SecretServiceStores.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/HandshakeTestValues.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using namespace handshake_test;
using testing_secrets::SecretServiceSandbox;
using testing_secrets::SecretServiceStores;

// A host (peer A) pairs with peer B through its invitation, with the key and the bootstrap
// secret on the Secret Service: the prepared key is the one stored, the commit consumes the
// invitation and deletes its secret, and the next attempt offers the key read back from the
// keyring for peer B alone.
TEST(PairingHandshakeCredentialsOnSecretService, PrepareCommitAndReadBack) {
    if (auto why = SecretServiceSandbox::shared().unavailable()) {
        if (why->starts_with("FAILED")) FAIL() << *why;
        GTEST_SKIP() << "no private Secret Service: " << *why;
    }
    SecretServiceStores stores;
    const auto drafts = stores.drafts;
    const auto keys = stores.keys;
    const auto secrets = stores.secrets;
    const auto registry = stores.registry;
    auto configuration = stores.makeCoordinator();
    std::int64_t now = 10000;
    auto pairing = stores.makePairing(configuration, [&now] { return now; });
    configuration->attachPairingCoordinator(pairing);
    const auto fence = StoredAuthorityFence::make();

    auto draft = OnboardingDraft::fresh();
    draft.draftID = draftA();
    draft.role = RuntimeRole::host;
    ASSERT_TRUE(drafts->save(draft));
    const auto invitation = pairing->createInvitation(RuntimeRole::host, PairingCoordinator::invitationTTLms);
    ASSERT_TRUE(invitation) << describe(invitation.error());
    const auto storedSecret = secrets->load(invitation->invitationID);
    ASSERT_TRUE(storedSecret && *storedSecret);
    EXPECT_TRUE(crypto::constantTimeEqual((*storedSecret)->view(), invitation->bootstrapSecret.view()));

    auto link = pairing->makeLinkConfiguration(fence->reserve());
    ASSERT_TRUE(link) << describe(link.error());
    const auto request =
        requestFor(transcriptFor(peerA(), peerB(), {CredentialOffer::bootstrap(invitation->invitationID)}), peerB());
    std::optional<std::expected<CredentialMaterial, LinkFailure>> prepared;
    link->credentialProvider()->prepareCredential(request, [&](auto material) { prepared.emplace(std::move(material)); });
    ASSERT_TRUE(prepared && *prepared);
    const auto& material = **prepared;
    const auto credentialID = *CredentialID::fromUuidString(material.credentialID);
    const auto storedKey = keys->load(credentialID);
    ASSERT_TRUE(storedKey && *storedKey);
    EXPECT_EQ((*storedKey)->size(), 32u);
    EXPECT_TRUE(std::ranges::equal((*storedKey)->view(), material.psk.view()));

    now = 12000;
    std::optional<bool> committed;
    link->peerCommitStore()->commit(commitFor(request, material.credentialID), [&](bool ok) { committed = ok; });
    ASSERT_EQ(committed, true);

    // Read back from the stores.
    const auto stamped = **drafts->load();
    ASSERT_TRUE(stamped.pairing);
    const auto& transcriptHash = request.transcript.transcriptHash();
    EXPECT_EQ(*stamped.pairing, DraftPairing::candidate(invitation->invitationID, credentialID, peerB(),
                                                        Bytes(transcriptHash.begin(), transcriptHash.end()), 12000));
    const auto record = *registry->recordFor(invitation->invitationID);
    ASSERT_TRUE(record && record->consumed());
    EXPECT_EQ(*record->consumed(), (ConsumedInvitationRecord{12000, peerB(), credentialID}));
    EXPECT_EQ(*secrets->load(invitation->invitationID), std::nullopt);
    EXPECT_TRUE(secrets->allInvitationIDs()->empty());
    EXPECT_EQ(*keys->allCredentialIDs(), std::unordered_set{credentialID});

    const auto next = pairing->makeLinkConfiguration(fence->reserve());
    ASSERT_TRUE(next) << describe(next.error());
    EXPECT_EQ(next->offers(), std::vector{CredentialOffer::stored(CredentialOffer::credentialTag(material.psk.view()))});
    EXPECT_EQ(next->expectedPeerID(), peerB());

    ASSERT_TRUE(keys->remove(credentialID));
}

}  // namespace
}  // namespace veltrin

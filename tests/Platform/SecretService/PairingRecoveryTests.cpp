#include <gtest/gtest.h>

#include "SecretServiceSandbox.hpp"
#include "SecretServiceStores.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using testing_secrets::SecretServiceSandbox;
using testing_secrets::SecretServiceStores;

// Recovery with keys and secrets on the Secret Service: an authenticated candidate completes its
// invitation, an orphan secret and an unused key go, and a second start changes nothing.
TEST(PairingRecoveryOnSecretService, CompletesTheCandidateAndSweepsTheRest) {
    if (auto why = SecretServiceSandbox::shared().unavailable()) {
        if (why->starts_with("FAILED")) FAIL() << *why;
        GTEST_SKIP() << "no private Secret Service: " << *why;
    }
    SecretServiceStores stores;
    const auto configs = stores.configs;
    const auto drafts = stores.drafts;
    const auto keys = stores.keys;
    const auto secrets = stores.secrets;
    const auto registry = stores.registry;
    const auto make = [&] { return stores.makePairing(stores.makeCoordinator(), [] { return 10000; }); };

    const PendingInvitationRecord pending{1000, 20000, draftA(), peerB()};
    const auto orphan = *parseUuid(makeLowercaseUuid());
    ASSERT_TRUE(registry->installPending(invitationA(), pending));
    ASSERT_TRUE(secrets->save(Bytes(32, 1), invitationA()));
    ASSERT_TRUE(secrets->save(Bytes(32, 2), orphan));
    ASSERT_TRUE(keys->save(Bytes(32, 3), credentialB()));
    ASSERT_TRUE(keys->save(Bytes(32, 4), credentialC()));
    ASSERT_TRUE(drafts->save(candidateDraft(5000)));

    const auto outcome = make()->recoverPairingState();
    ASSERT_TRUE(outcome) << describe(outcome.error());
    EXPECT_EQ(outcome->invalidatedArtifactCount, 0);
    const auto record = *registry->recordFor(invitationA());
    ASSERT_TRUE(record && record->consumed());
    EXPECT_EQ(*record->consumed(), (ConsumedInvitationRecord{10000, peerB(), credentialB()}));
    EXPECT_TRUE(secrets->allInvitationIDs()->empty());
    EXPECT_EQ(*keys->allCredentialIDs(), std::unordered_set{credentialB()});
    EXPECT_EQ(**drafts->load(), candidateDraft(5000));

    const auto again = make()->recoverPairingState();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->invalidatedArtifactCount, 0);
    EXPECT_EQ(*keys->allCredentialIDs(), std::unordered_set{credentialB()});
    ASSERT_TRUE(keys->remove(credentialB()));
}

}  // namespace
}  // namespace veltrin

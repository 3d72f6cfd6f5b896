#include <gtest/gtest.h>

#include "SecretServiceSandbox.hpp"
#include "SecretServiceStores.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using testing_secrets::SecretServiceSandbox;
using testing_secrets::SecretServiceStores;

// A commit with its keys on the Secret Service: the old pairing's key and an orphan go, the new
// one stays, and start-up afterwards changes nothing.
TEST(ConfigurationCommitOnSecretService, CommitAndStartUpKeepOnlyTheNewKey) {
    if (auto why = SecretServiceSandbox::shared().unavailable()) {
        if (why->starts_with("FAILED")) FAIL() << *why;
        GTEST_SKIP() << "no private Secret Service: " << *why;
    }
    SecretServiceStores stores;
    const auto configs = stores.configs;
    const auto drafts = stores.drafts;
    const auto keys = stores.keys;
    const auto draft = candidateDraft();
    ASSERT_TRUE(configs->writeActive(oldActive()));
    for (const auto& id : {credentialA(), credentialB(), credentialC()}) ASSERT_TRUE(keys->save(Bytes(32, 9), id));
    ASSERT_TRUE(drafts->save(draft));

    const auto make = [&] { return stores.makeCoordinator(true); };
    CommitTrace trace;
    const auto committed = make()->commit(draft, std::nullopt, &trace);
    ASSERT_TRUE(committed) << describe(committed.error());
    EXPECT_EQ(trace.snapshot().size(), 4u);
    EXPECT_EQ(*keys->allCredentialIDs(), std::unordered_set{credentialB()});
    EXPECT_FALSE(*drafts->load());

    ASSERT_TRUE(make()->reconcileOnStartup());
    EXPECT_EQ(*configs->loadActive(), *committed);
    const auto key = keys->load(credentialB());
    ASSERT_TRUE(key && *key);
    EXPECT_EQ((*key)->size(), 32u);
    ASSERT_TRUE(keys->remove(credentialB()));
}

}  // namespace
}  // namespace veltrin

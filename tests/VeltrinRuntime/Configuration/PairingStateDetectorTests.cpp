#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"
#include "VeltrinRuntime/Configuration/PairingStateDetector.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;

TEST(PairingStateDetector, AnswersFromTheStores) {
    struct Case {
        const char* name;
        std::function<void(const TemporaryFolder&, FileDraftRepository&, InMemoryCredentialRepository&)> prepare;
        bool expected;
    };
    const Case cases[] = {
        {"nothing stored", [](auto&, auto&, auto&) {}, false},
        {"configuration present, even damaged", [](const TemporaryFolder& f, auto&, auto&) { writeFile(f / "config.json", "{"); }, true},
        {"unreadable draft", [](const TemporaryFolder& f, auto&, auto&) { writeFile(f / "draft.json", "{"); }, true},
        {"invalid draft (candidate without its key)", [](auto&, FileDraftRepository& d, auto&) { ASSERT_TRUE(d.save(candidateDraft())); }, true},
        {"valid draft with a pairing",
         [](auto&, FileDraftRepository& d, InMemoryCredentialRepository& k) {
             ASSERT_TRUE(k.save(Bytes(32, 1), credentialB()));
             ASSERT_TRUE(d.save(candidateDraft()));
         },
         true},
        {"valid draft without a pairing", [](auto&, FileDraftRepository& d, auto&) { ASSERT_TRUE(d.save(OnboardingDraft::fresh())); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        auto drafts = std::make_shared<FileDraftRepository>(folder.path());
        auto keys = std::make_shared<InMemoryCredentialRepository>();
        c.prepare(folder, *drafts, *keys);
        const PairingStateDetector detector{std::make_shared<FileConfigRepository>(folder.path()), drafts, keys};
        EXPECT_EQ(detector.hasActivePairingState(), c.expected);
    }
}

}  // namespace
}  // namespace veltrin

#include "VeltrinRovoriApp/StartupForgetting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "VeltrinRovoriApp/AppComposition.hpp"
#include "VeltrinRovoriApp/Support/AppCompositionRig.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Support/InMemoryGenericPasswordStore.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

// A paired computer whose "config.json" is damaged as the row says: forgetting from the problem
// page either leaves a clean start, or the page comes back saying what could not be removed
// and what to do, and nothing in the file's place is removed.
TEST(StartupForgetting, AFailedForgetSaysSoOnThePageWithThePath) {
    struct Row {
        const char* name;
        const char* damage;  // "text" or "folder"
        bool forgets;
    };
    for (const Row& row : {Row{"unreadable text", "text", true}, Row{"a folder", "folder", false}}) {
        SCOPED_TRACE(row.name);
        configuration_test::TemporaryFolder folder;
        auto store = std::make_shared<configuration_test::InMemoryGenericPasswordStore>();
        auto keys = std::make_shared<SecretServiceCredentialRepository>(store, "test");
        std::ofstream(folder / "installation.json") << "{\"peerID\": \"" + configuration_test::peerA().value() + "\"}";
        const ActiveConfig config = test_support::committedConfig();
        ASSERT_TRUE(FileConfigRepository(folder.path()).writeActive(config));
        ASSERT_TRUE(keys->save(std::vector<std::uint8_t>(32, 7), *config.credentialID));
        const auto configFile = folder / "config.json";
        std::filesystem::remove(configFile);
        if (std::string_view(row.damage) == "text") std::ofstream(configFile) << "{not json";
        if (std::string_view(row.damage) == "folder") {
            std::filesystem::create_directory(configFile);
            std::ofstream(configFile / "kept.txt") << "someone's file";
        }
        const auto bootstrap = [&] {
            return std::make_shared<RuntimeBootstrap>(
                folder.path(), keys, nullptr, nullptr,
                []() -> std::expected<std::optional<SecretBytes>, ConfigurationError> { return std::nullopt; },
                []() -> std::expected<void, ConfigurationError> { return {}; });
        };
        const AppComposition::Start before = AppComposition::prepare(bootstrap(), false);
        ASSERT_TRUE(before.problem);
        ASSERT_EQ(before.problem->kind, StartupProblem::Case::damagedFile);

        const std::optional<std::string> failure = forgetAfterStartupProblem(*before.problem, *bootstrap());
        AppComposition::Start after = AppComposition::prepare(bootstrap(), false);
        if (row.forgets) {
            EXPECT_FALSE(failure) << *failure;
            EXPECT_FALSE(after.problem);
            EXPECT_EQ(after.mode.kind(), RuntimeMode::Case::onboarding);
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->starts_with("No se pudo olvidar este equipo: ")) << *failure;
        EXPECT_NE(failure->find("«" + configFile.string() + "»"), std::string::npos) << *failure;
        EXPECT_NE(failure->find("Reintentar"), std::string::npos) << *failure;
        EXPECT_TRUE(std::filesystem::exists(configFile / "kept.txt"));
        // What the page shows: the failure first, then the problem as before.
        ASSERT_TRUE(after.problem);
        after.problem->forgetFailure = failure;
        EXPECT_TRUE(after.problem->message().starts_with(*failure));
        EXPECT_NE(after.problem->message().find(before.problem->message()), std::string::npos);
    }
}

}  // namespace
}  // namespace veltrin

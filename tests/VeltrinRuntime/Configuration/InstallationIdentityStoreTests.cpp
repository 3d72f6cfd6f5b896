#include <gtest/gtest.h>

#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin::configuration_test {
namespace {

const std::string upperText = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
const std::string lowerText = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

bool isLowercaseUuid(const std::string& text) { return canonicalUuid(text) == text; }

TEST(InstallationIdentityStoreTest, FirstRunCreatesAPrettyLowercaseIdentityAndKeepsIt) {
    TemporaryFolder folder;
    int asked = 0;
    InstallationIdentityStore store(folder / "Veltrin", [&] { ++asked; return false; });
    EXPECT_EQ(store.currentIfPresent(), std::nullopt);
    const auto created = store.loadOrCreate();
    ASSERT_TRUE(created);
    EXPECT_TRUE(isLowercaseUuid(created->value()));
    EXPECT_EQ(readFile(store.fileURL()), "{\n  \"peerID\": \"" + created->value() + "\"\n}");
    EXPECT_EQ(*store.loadOrCreate(), *created);
    EXPECT_EQ(store.currentIfPresent(), *created);
    EXPECT_EQ(*store.adoptForMigration(), *created);
    EXPECT_EQ(asked, 1);
}

TEST(InstallationIdentityStoreTest, StoredIdentityIsReadInLowerCaseAndNeverRewritten) {
    TemporaryFolder folder;
    const std::string text = "{\"other\": 1, \"peerID\": \"" + upperText + "\"}";
    writeFile(folder / "installation.json", text);
    InstallationIdentityStore store(folder.path(), [] { return true; });
    EXPECT_EQ(store.loadOrCreate()->value(), lowerText);
    EXPECT_EQ(store.currentIfPresent()->value(), lowerText);
    EXPECT_EQ(store.adoptForMigration()->value(), lowerText);
    EXPECT_EQ(readFile(folder / "installation.json"), text);
}

// Every damaged form (and a missing file) with pairing state present or absent, through all
// three operations.
TEST(InstallationIdentityStoreTest, DamagedFilesAgainstPairingState) {
    const std::vector<std::optional<std::string>> damaged = {
        std::nullopt, std::string(), std::string("not json"), std::string("{}"), std::string("{\"peerID\": 7}"),
        std::string("{\"peerID\": \"not-a-uuid\"}"), std::string("{\"peerID\": {\"value\": \"" + lowerText + "\"}}")};
    for (const auto& contents : damaged) {
        for (const bool paired : {true, false}) {
            SCOPED_TRACE(contents.value_or("(no file)") + (paired ? ", paired" : ", not paired"));
            TemporaryFolder folder;
            const auto file = folder / "installation.json";
            if (contents) writeFile(file, *contents);
            InstallationIdentityStore store(folder.path(), [paired] { return paired; });

            EXPECT_EQ(store.currentIfPresent(), std::nullopt);
            const auto loaded = store.loadOrCreate();
            if (paired) {
                ASSERT_FALSE(loaded);
                EXPECT_EQ(loaded.error(), ConfigurationError(InstallationIdentityError::corruptedWhilePaired));
                EXPECT_EQ(std::filesystem::exists(file), contents.has_value());
                if (contents) {
                    EXPECT_EQ(readFile(file), *contents);
                }
                EXPECT_EQ(store.currentIfPresent(), std::nullopt);
                // The migration may adopt a new identity even while paired.
                const auto adopted = store.adoptForMigration();
                ASSERT_TRUE(adopted);
                EXPECT_EQ(store.currentIfPresent(), *adopted);
            } else {
                ASSERT_TRUE(loaded);
                EXPECT_EQ(store.currentIfPresent(), *loaded);
                EXPECT_EQ(*store.adoptForMigration(), *loaded);
            }
        }
    }
}

TEST(InstallationIdentityStoreTest, AFolderThatCannotBeMadeFailsAndLeavesNoFile) {
    TemporaryFolder folder;
    writeFile(folder / "blocker", "a file where the folder should be");
    InstallationIdentityStore store(folder / "blocker" / "Veltrin", [] { return false; });
    EXPECT_EQ(store.loadOrCreate().error(), fileSystemError(ENOTDIR));
    EXPECT_EQ(store.adoptForMigration().error(), fileSystemError(ENOTDIR));
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"blocker"});
}

}  // namespace
}  // namespace veltrin::configuration_test

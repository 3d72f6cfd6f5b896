#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "VeltrinRuntime/ConfigStore.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin::configuration_test {
namespace {

ActiveConfig activeConfig() {
    return ActiveConfig{.role = RuntimeRole::host, .expectedPeerID = peerA(), .port = 48620,
                        .credentialID = credentialA(), .committedDraftID = draftA()};
}

// Holds the process's file-size limit below `bytes` while it lives, so that any larger write
// fails with EFBIG (also for root, which folder permissions would not stop).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST(AtomicJSONStoreTest, WritesIntoAMissingFolderSortedAndCompactAsOwnerOnly) {
    TemporaryFolder folder;
    const auto configFolder = folder / "share/Veltrin";
    FileConfigRepository repository(configFolder);
    EXPECT_FALSE(repository.hasConfigArtifact());
    ASSERT_TRUE(repository.writeActive(activeConfig()));

    const std::string text = readFile(configFolder / "config.json");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(keysOf(parse(text)), (std::vector<std::string>{"committedDraftID", "credentialID", "expectedPeerID",
                                                               "inputMode", "panicShortcut", "port", "role",
                                                               "schemaVersion"}));
    EXPECT_EQ(folderEntries(configFolder), std::vector<std::string>{"config.json"});
    struct stat info {};
    ASSERT_EQ(::stat(configFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((configFolder / "config.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(*repository.loadActive(), activeConfig());
}

TEST(AtomicJSONStoreTest, FailedWritesKeepTheOldFileAndLeaveNoTemporaryFile) {
    TemporaryFolder folder;
    AtomicJSONStore store{folder / "invitations.json"};
    writeFile(store.url, "old bytes");

    // The encoder refuses a value.
    const auto refused = store.write(json::Json{{"x", std::numeric_limits<double>::quiet_NaN()}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ConfigurationError(json::JsonWriteError::nonFiniteNumber));

    // The file system refuses the bytes.
    {
        FileSizeLimit limit(4);
        const auto failed = store.write(json::Json{{"key", "a value longer than four bytes"}});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), fileSystemError(EFBIG));
    }
    EXPECT_EQ(readFile(store.url), "old bytes");
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"invitations.json"});

    // A folder that cannot be made: its parent is a file.
    AtomicJSONStore blocked{store.url / "inside" / "config.json"};
    EXPECT_EQ(blocked.write(json::Json::object()).error(), fileSystemError(ENOTDIR));
}

TEST(AtomicJSONStoreTest, DeletingAnAbsentFileSucceeds) {
    TemporaryFolder folder;
    FileConfigRepository config(folder.path());
    FileDraftRepository draft(folder.path());
    EXPECT_TRUE(config.deleteActive());
    ASSERT_TRUE(config.writeActive(activeConfig()));
    EXPECT_TRUE(config.deleteActive());
    EXPECT_TRUE(config.deleteActive());
    EXPECT_FALSE(config.hasConfigArtifact());
    EXPECT_EQ(*config.loadActive(), std::nullopt);
    EXPECT_TRUE(draft.remove());
    EXPECT_EQ(*draft.load(), std::nullopt);
}

// Files that exist but cannot be used: `corrupted`, still an artifact, and left byte for byte.
TEST(FileConfigRepositoryTest, UnusableFilesAreCorruptedAndLeftAlone) {
    ActiveConfig schema2 = activeConfig();
    schema2.schemaVersion = ActiveConfig::olderSchemaVersion;
    const std::string schema2Text = written(*schema2.toJson());
    for (const std::string& text : {schema2Text, std::string("{}"), std::string("not json"), std::string()}) {
        SCOPED_TRACE(text);
        TemporaryFolder folder;
        FileConfigRepository repository(folder.path());
        writeFile(folder / "config.json", text);
        EXPECT_TRUE(repository.hasConfigArtifact());
        EXPECT_EQ(repository.loadActive().error(), ConfigurationError(ConfigStoreError::corrupted));
        EXPECT_EQ(readFile(folder / "config.json"), text);
    }
}

TEST(FileConfigRepositoryTest, RefusedConfigurationsLeaveThePreviousFile) {
    TemporaryFolder folder;
    FileConfigRepository repository(folder.path());
    ASSERT_TRUE(repository.writeActive(activeConfig()));
    const std::string before = readFile(folder / "config.json");

    ActiveConfig schema2 = activeConfig();
    schema2.schemaVersion = 2;
    ActiveConfig key128 = activeConfig();
    key128.panicShortcut.keyCode = 128;
    ActiveConfig oneModifier = activeConfig();
    oneModifier.panicShortcut.modifiers = PanicShortcutModifiers{PanicShortcutModifiers::control};
    for (const auto& refused : {schema2, key128, oneModifier}) {
        EXPECT_EQ(repository.writeActive(refused).error(), ConfigurationError(ConfigStoreError::corrupted));
        EXPECT_EQ(readFile(folder / "config.json"), before);
    }
}

TEST(FileDraftRepositoryTest, RoundTripsAndRefusesAnotherSchema) {
    TemporaryFolder folder;
    FileDraftRepository repository(folder.path());
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::satellite;
    ASSERT_TRUE(repository.save(draft));
    EXPECT_TRUE(repository.hasDraftArtifact());
    EXPECT_EQ(*repository.load(), draft);

    draft.schemaVersion = 2;
    ASSERT_TRUE(repository.save(draft));
    const std::string text = readFile(folder / "draft.json");
    EXPECT_EQ(repository.load().error(), ConfigurationError(ConfigStoreError::corrupted));
    EXPECT_EQ(readFile(folder / "draft.json"), text);
}

TEST(FileDraftRepositoryTest, ReadErrorsArePassedOnUnchanged) {
    TemporaryFolder folder;
    std::filesystem::create_directory(folder / "draft.json");
    FileDraftRepository repository(folder.path());
    EXPECT_TRUE(repository.hasDraftArtifact());
    EXPECT_EQ(repository.load().error(), fileSystemError(EISDIR));
}

TEST(ConfigStoreTest, FolderAndJournalLiveUnderTheHomeOfThePasswordDatabase) {
    const auto folder = ConfigStore::directory();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_TRUE(folder->string().ends_with("/.local/share/Veltrin")) << folder->string();
    EXPECT_EQ(*ConfigStore::journalURL(), *folder / "journal.jsonl");
    EXPECT_EQ(ConfigStore::journalURL("/x/Veltrin"), std::filesystem::path("/x/Veltrin/journal.jsonl"));
}

}  // namespace
}  // namespace veltrin::configuration_test

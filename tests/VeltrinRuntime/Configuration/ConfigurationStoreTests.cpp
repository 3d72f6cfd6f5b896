#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VeltrinRuntime/ConfigStore.hpp"
#include "VeltrinRuntime/Configuration/AtomicJSONStore.hpp"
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

// Once the new file is in place the write has happened: a folder that cannot be flushed
// afterwards must not make callers believe the old file is still there.
TEST(AtomicJSONStoreTest, AFailedFolderFlushAfterTheRenameIsNoFailedWrite) {
    TemporaryFolder folder;
    AtomicJSONStore store{folder / "draft.json"};
    writeFile(store.url, "old bytes");
    store.syncFolder = [](const std::filesystem::path&) { return EIO; };
    ASSERT_TRUE(store.write(json::Json{{"key", "new"}}));
    EXPECT_EQ(readFile(store.url), R"({"key":"new"})");
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"draft.json"});
}

// A start removes what writes cut short by a crash left: the hidden temporaries of the
// configuration files that are older than the process, and nothing else.
TEST(AtomicJSONStoreTest, InterruptedWriteTemporariesAreRemovedAtTheNextStart) {
    TemporaryFolder folder;
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    const std::vector<std::string> leftovers = {".config.json.5TWnuF", ".draft.json.Ab12Cd", ".invitations.json.XXXXXX",
                                                ".installation.json.q1w2e3"};
    const std::vector<std::string> kept = {".config.json.x", ".journal.jsonl.5TWnuF", ".draft.json.fresh1",
                                           "config.json", "draft.json", "notes.config.json.5TWnuF"};
    for (const auto& name : leftovers) writeFile(folder / name, "{}");
    for (const auto& name : kept) writeFile(folder / name, "{}");
    for (const auto& name : leftovers) std::filesystem::last_write_time(folder / name, past);
    for (const auto& name : kept) {
        if (name != ".draft.json.fresh1") std::filesystem::last_write_time(folder / name, past);
    }
    removeInterruptedWrites(folder.path());
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(folder.path()), expected);
    removeInterruptedWrites(folder / "absent");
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

// A file above the bound is refused unread (a bad copy must not fill the memory), although
// the configuration in it is valid, and it is still an artifact.
TEST(FileConfigRepositoryTest, FilesAboveTheBoundAreCorruptedUnread) {
    TemporaryFolder folder;
    FileConfigRepository config(folder.path());
    ASSERT_TRUE(config.writeActive(activeConfig()));
    const std::string valid = readFile(folder / "config.json");
    writeFile(folder / "config.json", valid + std::string(2 * 1024 * 1024, ' '));
    EXPECT_EQ(config.loadActive().error(), ConfigurationError(ConfigStoreError::corrupted));
    EXPECT_TRUE(config.hasConfigArtifact());
    writeFile(folder / "config.json", valid + std::string(1024 * 1024 - valid.size(), ' '));
    EXPECT_EQ(*config.loadActive(), activeConfig()) << "exactly at the bound";
}

TEST(FileDraftRepositoryTest, ReadErrorsArePassedOnUnchanged) {
    TemporaryFolder folder;
    writeFile(folder / "not-a-folder", "x");
    FileDraftRepository repository(folder / "not-a-folder");
    EXPECT_EQ(repository.load().error(), fileSystemError(ENOTDIR));
}

// Something other than a regular file where a configuration file belongs (a FIFO, a folder, a
// device, a link to a folder not mounted yet) is a damaged file and an artifact; a FIFO is
// never waited on.
TEST(AtomicJSONStoreTest, AnythingButARegularFileIsCorruptedAtOnce) {
    using Make = void (*)(const std::filesystem::path&);
    const std::pair<const char*, Make> kinds[] = {
        {"FIFO", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"folder", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
        {"device", [](const std::filesystem::path& at) { std::filesystem::create_symlink("/dev/zero", at); }},
        {"dangling link",
         [](const std::filesystem::path& at) { std::filesystem::create_symlink(at.parent_path() / "gone" / "x", at); }},
    };
    for (const auto& [kind, make] : kinds) {
        for (const char* name : {"config.json", "draft.json"}) {
            SCOPED_TRACE(std::string(kind) + " as " + name);
            TemporaryFolder folder;
            make(folder / name);
            const AtomicJSONStore store{folder / name};
            auto reading = std::async(std::launch::async, [&] { return store.read(); });
            if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                // Lets a reader stuck in opening the FIFO go before failing.
                const int writer = ::open((folder / name).c_str(), O_WRONLY | O_NONBLOCK);
                (void)reading.wait_for(std::chrono::seconds(5));
                if (writer >= 0) ::close(writer);
                FAIL() << "the read waited";
            }
            const auto read = reading.get();
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), ConfigurationError(ConfigStoreError::corrupted));
            EXPECT_TRUE(store.exists());
        }
    }
}

// Sets (or, with none, unsets) an environment variable while it lives.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// The XDG rules: XDG_DATA_HOME, else HOME, else the password database; a variable that is not
// an absolute path counts as unset.
TEST(ConfigStoreTest, FolderFollowsTheXdgDataHome) {
    struct Row {
        const char* dataHome;
        const char* home;
        std::optional<std::filesystem::path> expected;  // none: the password database's home
    };
    const std::vector<Row> rows = {
        {"/data/u", "/home/u", "/data/u/Veltrin"},
        {nullptr, "/home/u", "/home/u/.local/share/Veltrin"},
        {"relative/data", "/home/u", "/home/u/.local/share/Veltrin"},
        {"", "/home/u", "/home/u/.local/share/Veltrin"},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "relative", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.dataHome ? row.dataHome : "-") + " " + (row.home ? row.home : "-"));
        EnvironmentVariable dataHome("XDG_DATA_HOME", row.dataHome);
        EnvironmentVariable home("HOME", row.home);
        const auto folder = ConfigStore::directory();
        ASSERT_TRUE(folder);
        if (row.expected) {
            EXPECT_EQ(*folder, *row.expected);
        } else {
            EXPECT_TRUE(folder->is_absolute());
            EXPECT_TRUE(folder->string().ends_with("/.local/share/Veltrin")) << folder->string();
        }
        EXPECT_EQ(*ConfigStore::journalURL(), *folder / "journal.jsonl");
    }
    EXPECT_EQ(ConfigStore::journalURL("/x/Veltrin"), std::filesystem::path("/x/Veltrin/journal.jsonl"));
}

}  // namespace
}  // namespace veltrin::configuration_test

#include "VeltrinRuntime/RuntimeBootstrap.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Support/ConfigurationTestValues.hpp"
#include "Support/TemporaryFolder.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/InstallationIdentityError.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using Op = RuntimeBootstrapOperation;

const std::vector<Op> allSteps{Op::migration, Op::reconciliation, Op::identity, Op::loadState, Op::resolveMode};

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

ActiveConfig committed(InputMode mode) {
    ActiveConfig config;
    config.role = RuntimeRole::host;
    config.expectedPeerID = peerB();
    config.credentialID = credentialA();
    config.inputMode = mode;
    return config;
}

struct Fixture {
    TemporaryFolder folder;
    std::shared_ptr<InMemoryCredentialRepository> credentials = std::make_shared<InMemoryCredentialRepository>();
    std::unique_ptr<RuntimeBootstrap> bootstrap;
    RuntimeBootstrapTrace trace;

    Fixture() {
        bootstrap = std::make_unique<RuntimeBootstrap>(
            folder.path(), credentials, nullptr, nullptr,
            []() -> std::expected<std::optional<SecretBytes>, ConfigurationError> { return std::nullopt; },
            []() -> std::expected<void, ConfigurationError> { return {}; });
    }
    std::filesystem::path file(const char* name) const { return folder.path() / name; }
    void writeIdentity(const std::string& text) { writeText(file("installation.json"), "{\"peerID\": \"" + text + "\"}"); }
    void writeConfig(const ActiveConfig& config, std::size_t keyLength = 32) {
        ASSERT_TRUE(FileConfigRepository(folder.path()).writeActive(config));
        if (keyLength > 0) {
            std::vector<std::uint8_t> key(keyLength, 7);
            ASSERT_TRUE(credentials->save(key, *config.credentialID));
        }
    }
    void writeDraft(const OnboardingDraft& draft) { ASSERT_TRUE(FileDraftRepository(folder.path()).save(draft)); }
    std::optional<OnboardingDraft> storedDraft() const { return *FileDraftRepository(folder.path()).load(); }
    auto prepare(bool force = false) { return bootstrap->prepare(force, &trace); }
};

RuntimeBootstrapError bootstrapError(const RuntimeBootstrapFailure& failure) {
    return std::get<RuntimeBootstrapError>(failure);
}

// A folder whose entries cannot be removed (or added) while this lives: immutable where the
// file system allows it (the only way that also binds root), otherwise without write permission.
class FolderWithoutRemoval {
public:
    explicit FolderWithoutRemoval(const std::filesystem::path& folder) : folder_(folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0) {
            int immutable = flags_ | FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &immutable) == 0;
        }
        if (!immutable_) ::chmod(folder.c_str(), 0500);
        const std::filesystem::path probe = folder / "probe";
        const int created = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        effective_ = created < 0;
        if (created >= 0) {
            ::close(created);
            ::unlink(probe.c_str());
        }
    }
    ~FolderWithoutRemoval() {
        if (immutable_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        if (!immutable_) ::chmod(folder_.c_str(), 0700);
        if (fd_ >= 0) ::close(fd_);
    }
    FolderWithoutRemoval(const FolderWithoutRemoval&) = delete;
    FolderWithoutRemoval& operator=(const FolderWithoutRemoval&) = delete;
    bool effective() const { return effective_; }

private:
    std::filesystem::path folder_;
    int fd_ = -1;
    int flags_ = 0;
    bool immutable_ = false;
    bool effective_ = false;
};

TEST(RuntimeBootstrap, FirstStartCreatesTheIdentityAndSavesAFreshDraft) {
    Fixture fixture;
    EXPECT_FALSE(fixture.bootstrap->preparedPairingCoordinator());
    auto result = fixture.prepare();
    ASSERT_TRUE(result);
    EXPECT_EQ(fixture.trace.operations(), allSteps);
    EXPECT_EQ(result->mode.kind(), RuntimeMode::Case::onboarding);
    ASSERT_TRUE(result->draft);
    EXPECT_EQ(result->draft->port, 48620);
    EXPECT_FALSE(result->activeConfig);
    EXPECT_EQ(fixture.storedDraft(), result->draft);
    EXPECT_EQ(InstallationIdentityStore::decode(readText(fixture.file("installation.json"))), result->localPeerID);
    EXPECT_TRUE(fixture.bootstrap->preparedPairingCoordinator());
}

TEST(RuntimeBootstrap, UpperCaseIdentityIsUsedInLowerCaseAndNotRewritten) {
    Fixture fixture;
    const std::string upper = "{\"peerID\": \"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE\"}";
    writeText(fixture.file("installation.json"), upper);
    auto result = fixture.prepare();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->localPeerID, peerB());
    EXPECT_EQ(result->localPeerID.value(), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    EXPECT_EQ(readText(fixture.file("installation.json")), upper);
}

// An identity file that does not hold a UUID, with no pairing state, is replaced by a new one.
TEST(RuntimeBootstrap, UnreadableIdentityWithoutPairingIsReplaced) {
    for (const char* text : {"", "{", "{\"peerID\": \"not a uuid\"}", "{\"peerID\": 7}"}) {
        SCOPED_TRACE(text);
        Fixture fixture;
        writeText(fixture.file("installation.json"), text);
        auto result = fixture.prepare();
        ASSERT_TRUE(result);
        EXPECT_EQ(InstallationIdentityStore::decode(readText(fixture.file("installation.json"))),
                  result->localPeerID);
    }
}

TEST(RuntimeBootstrap, MissingIdentityWhilePairedFailsAfterMigrationAndReconciliation) {
    Fixture fixture;
    fixture.writeConfig(committed(InputMode::control));
    auto result = fixture.prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<ConfigurationError>(result.error()),
              ConfigurationError{InstallationIdentityError::corruptedWhilePaired});
    EXPECT_EQ(fixture.trace.operations(), (std::vector<Op>{Op::migration, Op::reconciliation}));
    EXPECT_FALSE(std::filesystem::exists(fixture.file("installation.json")));
    EXPECT_FALSE(fixture.bootstrap->preparedPairingCoordinator());
}

// The committed configuration's key: missing or not 32 bytes fails before the pairing
// coordinator exists.
TEST(RuntimeBootstrap, CommittedConfigurationNeedsA32ByteKey) {
    for (std::size_t keyLength : {std::size_t{0}, std::size_t{16}, std::size_t{33}}) {
        SCOPED_TRACE(keyLength);
        Fixture fixture;
        fixture.writeIdentity(peerA().value());
        fixture.writeConfig(committed(InputMode::control), keyLength);
        auto result = fixture.prepare();
        ASSERT_FALSE(result);
        EXPECT_EQ(bootstrapError(result.error()), RuntimeBootstrapError::activeCredentialUnavailable);
        EXPECT_EQ(fixture.trace.operations(), (std::vector<Op>{Op::migration, Op::reconciliation, Op::identity}));
        EXPECT_FALSE(fixture.bootstrap->preparedPairingCoordinator());
    }
}

// Which mode a committed configuration without a draft starts in.
TEST(RuntimeBootstrap, CommittedConfigurationChoosesTheFirstMode) {
    struct Case {
        InputMode mode;
        bool force;
        RuntimeMode::Case expected;
    };
    for (const Case& c : {Case{InputMode::control, false, RuntimeMode::Case::measuring},
                          Case{InputMode::rovori, false, RuntimeMode::Case::onboarding},
                          Case{InputMode::control, true, RuntimeMode::Case::onboarding},
                          Case{InputMode::rovori, true, RuntimeMode::Case::onboarding}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " force " << c.force);
        Fixture fixture;
        fixture.writeIdentity(peerA().value());
        const ActiveConfig config = committed(c.mode);
        fixture.writeConfig(config);
        auto result = fixture.prepare(c.force);
        ASSERT_TRUE(result);
        EXPECT_EQ(fixture.trace.operations(), allSteps);
        EXPECT_EQ(result->mode.kind(), c.expected);
        EXPECT_EQ(result->activeConfig, config);
        EXPECT_EQ(result->localPeerID, peerA());
        if (c.expected == RuntimeMode::Case::onboarding) {
            EXPECT_EQ(result->draft->role, config.role);
            EXPECT_EQ(result->draft->selectedPeerID, config.expectedPeerID);
            EXPECT_EQ(fixture.storedDraft(), result->draft);
        } else {
            EXPECT_FALSE(result->draft);
            EXPECT_FALSE(fixture.storedDraft());
        }
    }
}

TEST(RuntimeBootstrap, ForcedOnboardingKeepsAnExistingDraft) {
    Fixture fixture;
    fixture.writeIdentity(peerA().value());
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.port = 50000;
    fixture.writeDraft(draft);
    auto result = fixture.prepare(true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->draft, draft);
    EXPECT_EQ(result->mode, RuntimeMode::onboarding(draft));
    EXPECT_EQ(fixture.storedDraft(), draft);
}

TEST(RuntimeBootstrap, InvalidDraftFailsAfterThePairingCoordinatorIsStored) {
    Fixture fixture;
    fixture.writeIdentity(peerA().value());
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.port = 0;
    fixture.writeDraft(draft);
    auto result = fixture.prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(bootstrapError(result.error()), RuntimeBootstrapError::draftInvalid);
    EXPECT_EQ(fixture.trace.operations(), (std::vector<Op>{Op::migration, Op::reconciliation, Op::identity,
                                                            Op::loadState}));
    EXPECT_TRUE(fixture.bootstrap->preparedPairingCoordinator());
    EXPECT_EQ(fixture.storedDraft(), draft);
}

// The draft left by the commit that produced the configuration counts as no draft.
TEST(RuntimeBootstrap, ResidualDraftOfAControlConfigurationStartsMeasuring) {
    Fixture fixture;
    fixture.writeIdentity(peerA().value());
    ActiveConfig base = committed(InputMode::control);
    base.cameraID = "camera-1";
    base.calibration = calibrationA();
    fixture.writeConfig(base);
    const OnboardingDraft draft = OnboardingDraft::reconfiguring(base);
    auto built = fixture.bootstrap->configurationCoordinator()->buildActiveConfig(draft);
    ASSERT_TRUE(built);
    built->inputMode = InputMode::control;
    fixture.writeConfig(*built);
    fixture.writeDraft(draft);
    ASSERT_TRUE(fixture.bootstrap->configurationCoordinator()->isCommittedDraftResidual(draft, *built));

    auto result = fixture.prepare();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mode, RuntimeMode::measuring(*built));
    EXPECT_FALSE(result->draft);
    EXPECT_EQ(fixture.trace.operations(), allSteps);
}

// When the repair cannot delete the residue of the last commit, start-up still ignores it (and
// keeps the file): the configuration it produced is measured, not set up again.
TEST(RuntimeBootstrap, AResidualDraftTheRepairCouldNotDeleteIsIgnoredButKept) {
    Fixture fixture;
    fixture.writeIdentity(peerA().value());
    ActiveConfig base = committed(InputMode::control);
    base.cameraID = "camera-1";
    base.calibration = calibrationA();
    fixture.writeConfig(base);
    const OnboardingDraft draft = OnboardingDraft::reconfiguring(base);
    auto built = fixture.bootstrap->configurationCoordinator()->buildActiveConfig(draft);
    ASSERT_TRUE(built);
    built->inputMode = InputMode::control;
    fixture.writeConfig(*built);
    fixture.writeDraft(draft);
    ASSERT_TRUE(fixture.bootstrap->configurationCoordinator()->isCommittedDraftResidual(draft, *built));

    std::optional<std::expected<RuntimeBootstrapResult, RuntimeBootstrapFailure>> result;
    {
        FolderWithoutRemoval locked(fixture.folder.path());
        if (!locked.effective()) GTEST_SKIP() << "no way to keep a file from being removed here";
        result = fixture.prepare();
    }
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->mode, RuntimeMode::measuring(*built));
    EXPECT_FALSE((*result)->draft);
    EXPECT_EQ(fixture.storedDraft(), draft);
    EXPECT_EQ(fixture.trace.operations(), allSteps);
}

TEST(RuntimeBootstrap, MalformedFilesEndAsErrorsNeverACrash) {
    for (const char* name : {"config.json", "draft.json"}) {
        for (const char* text : {"", "{", "[]", "{\"schemaVersion\": \"x\"}", "\xff\xfe"}) {
            SCOPED_TRACE(testing::Message() << name << " " << text);
            Fixture fixture;
            fixture.writeIdentity(peerA().value());
            writeText(fixture.file(name), text);
            auto result = fixture.prepare();
            if (result) {
                EXPECT_EQ(fixture.trace.operations(), allSteps);
            }
        }
    }
}

TEST(RuntimeBootstrap, MakeDraftReconfiguresOrStartsFresh) {
    const ActiveConfig config = committed(InputMode::rovori);
    EXPECT_EQ(RuntimeBootstrap::makeDraft(config).selectedPeerID, config.expectedPeerID);
    const OnboardingDraft fresh = RuntimeBootstrap::makeDraft(std::nullopt);
    EXPECT_EQ(fresh.schemaVersion, 1);
    EXPECT_EQ(fresh.port, 48620);
    EXPECT_FALSE(fresh.role);
    EXPECT_FALSE(fresh.pairing);
    EXPECT_FALSE(fresh.calibrationNeedsRestart);
    EXPECT_NE(RuntimeBootstrap::makeDraft(std::nullopt).draftID, fresh.draftID);
}

}  // namespace
}  // namespace veltrin

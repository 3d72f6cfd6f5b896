#include "Platform/Systemd/SystemdHelperRegistrationBackend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "FakeLogind.hpp"
#include "FakeSystemdManager.hpp"
#include "Platform/Systemd/SerialQueueHelperRegistrationTimeoutScheduler.hpp"
#include "Support/SandboxScript.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationService.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"

namespace veltrin {
namespace {

using testing_systemd::FakeSystemdManager;
using Status = HelperRegistrationStatus;
using BackendResult = std::expected<void, HelperRegistrationBackendFailure>;

const std::string helperUnit = SystemdHelperRegistrationBackend::userUnitName;

// A private bus standing in for the user's session bus (a second instance of the
// system-bus-sandbox script beside this file; the bus type makes no difference here).
class PrivateUserBus {
public:
    static PrivateUserBus& shared() {
        static PrivateUserBus bus;
        return bus;
    }
    const std::optional<std::string>& address() const { return address_; }
    const std::string& unavailable() const { return unavailable_; }

private:
    PrivateUserBus() : script_(VELTRIN_SYSTEM_BUS_SANDBOX) {
        if (script_.startFailure()) {
            unavailable_ = *script_.startFailure();
            return;
        }
        const std::string line = script_.request("");
        if (line.rfind("bus ", 0) == 0) {
            address_ = line.substr(4);
        } else {
            unavailable_ = line;
        }
    }
    testing::SandboxScript script_;
    std::optional<std::string> address_;
    std::string unavailable_;
};

// The backend's completion, once.
struct CompletionProbe {
    std::promise<BackendResult> promise;
    std::future<BackendResult> future = promise.get_future();
    HelperRegistrationBackend::UnregisterCompletion completion() {
        return [this](BackendResult result) { promise.set_value(result); };
    }
    bool pending() { return future.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout; }
    std::optional<BackendResult> get() {
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
};

class RegistrationBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& bus = PrivateUserBus::shared();
        if (!bus.address()) {
            if (std::getenv("CI")) FAIL() << "no private bus: " << bus.unavailable();
            GTEST_SKIP() << "no private bus: " << bus.unavailable();
        }
        manager.emplace(address());
        ASSERT_FALSE(manager->failure()) << *manager->failure();
    }

    const std::string& address() { return *PrivateUserBus::shared().address(); }

    std::optional<FakeSystemdManager> manager;
};

TEST_F(RegistrationBackendTest, StatusFollowsTheUnitFileState) {
    struct Case {
        std::optional<std::string> state;  // absent: the manager does not know the unit
        bool garbled;
        Status expected;
    };
    const std::vector<Case> cases = {
        {"enabled", false, Status::enabled},          {"enabled-runtime", false, Status::enabled},
        {"disabled", false, Status::notRegistered},   {"static", false, Status::notRegistered},
        {"masked", false, Status::notRegistered},     {"linked", false, Status::notRegistered},
        {std::nullopt, false, Status::notFound},      {"enabled", true, Status::notFound},
    };
    manager.reset();  // each case brings a manager of its own
    for (const auto& c : cases) {
        FakeSystemdManager fake(address());
        ASSERT_FALSE(fake.failure()) << *fake.failure();
        if (c.state) fake.setUnitFileState(helperUnit, *c.state);
        if (c.garbled) fake.garbleMember("GetUnitFileState");
        SystemdHelperRegistrationBackend backend(address());
        EXPECT_EQ(backend.currentStatus(), c.expected) << c.state.value_or("(unknown)") << " garbled " << c.garbled;
        EXPECT_EQ(fake.calls(), std::vector<std::string>{"GetUnitFileState " + helperUnit});
    }
}

TEST_F(RegistrationBackendTest, AnUnreachableManagerIsNotFoundAndRefusesChanges) {
    manager.reset();  // the bus runs, nobody owns the manager's name
    const std::string missingBus = "unix:path=/nonexistent/veltrin-test-bus";
    for (const std::string& bus : {address(), missingBus}) {
        SystemdHelperRegistrationBackend backend(bus);
        EXPECT_EQ(backend.currentStatus(), Status::notFound) << bus;
        EXPECT_EQ(backend.registerHelper(), BackendResult(std::unexpected(HelperRegistrationBackendFailure::registerFailed)));
        CompletionProbe probe;
        backend.unregister(probe.completion());
        EXPECT_EQ(probe.get(), BackendResult(std::unexpected(HelperRegistrationBackendFailure::unregisterFailed)));
    }
}

TEST_F(RegistrationBackendTest, RegisterEnablesReloadsAndStartsTheUnitByName) {
    manager->setUnitFileState(helperUnit, "disabled");
    SystemdHelperRegistrationBackend backend(address());
    ASSERT_TRUE(backend.registerHelper());
    EXPECT_EQ(manager->calls(),
              (std::vector<std::string>{"EnableUnitFiles " + helperUnit, "Reload", "StartUnit " + helperUnit}));
    EXPECT_EQ(backend.currentStatus(), Status::enabled);
}

TEST_F(RegistrationBackendTest, RegisterStopsAtTheFirstFailingOrMalformedStep) {
    const std::vector<std::string> all = {"EnableUnitFiles " + helperUnit, "Reload", "StartUnit " + helperUnit};
    struct Case {
        std::string member;
        bool garble;
        std::size_t callsMade;
    };
    manager.reset();  // each case brings a manager of its own
    for (const Case& c : {Case{"EnableUnitFiles", false, 1}, Case{"EnableUnitFiles", true, 1},
                          Case{"Reload", false, 2}, Case{"StartUnit", false, 3}, Case{"StartUnit", true, 3}}) {
        FakeSystemdManager fake(address());
        fake.setUnitFileState(helperUnit, "disabled");
        if (c.garble) {
            fake.garbleMember(c.member);
        } else {
            fake.failMember(c.member);
        }
        SystemdHelperRegistrationBackend backend(address());
        EXPECT_EQ(backend.registerHelper(),
                  BackendResult(std::unexpected(HelperRegistrationBackendFailure::registerFailed)))
            << c.member << " garbled " << c.garble;
        EXPECT_EQ(fake.calls(), std::vector<std::string>(all.begin(), all.begin() + c.callsMade)) << c.member;
    }
    // The manager does not know the unit: enabling fails.
    FakeSystemdManager unknown(address());
    SystemdHelperRegistrationBackend backend(address());
    EXPECT_FALSE(backend.registerHelper());
}

TEST_F(RegistrationBackendTest, UnregisterCompletesOnlyWhenTheStopJobIsRemoved) {
    manager->setUnitFileState(helperUnit, "enabled");
    manager->holdStopJobs(true);
    SystemdHelperRegistrationBackend backend(address());
    CompletionProbe probe;
    backend.unregister(probe.completion());
    ASSERT_TRUE(awaitable_test::waitUntil([&] { return manager->sawCall("DisableUnitFiles " + helperUnit); }));
    EXPECT_EQ(manager->calls(),
              (std::vector<std::string>{"Subscribe", "StopUnit " + helperUnit, "DisableUnitFiles " + helperUnit}));
    EXPECT_EQ(manager->unitFileState(helperUnit), "disabled");

    // A look-alike JobRemoved from a connection that does not own the manager's name.
    sd_bus* spoofer = testing_systemd::connectTo(address());
    ASSERT_NE(spoofer, nullptr);
    for (std::uint32_t id = 1; id <= 4; ++id) {
        const std::string job = "/org/freedesktop/systemd1/job/" + std::to_string(id);
        sd_bus_emit_signal(spoofer, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "JobRemoved",
                           "uoss", id, job.c_str(), helperUnit.c_str(), "done");
    }
    sd_bus_flush_close_unref(spoofer);
    EXPECT_TRUE(probe.pending());

    ASSERT_TRUE(manager->removeStopJob("done"));
    EXPECT_EQ(probe.get(), BackendResult());
}

TEST_F(RegistrationBackendTest, UnregisterFailsOnAFailedStepOrAStopJobThatDidNotFinish) {
    manager.reset();  // each case brings a manager of its own
    struct Case {
        std::string failing;      // a member answering an error, or none
        std::string jobResult;    // the stop job's result when it ends
        std::size_t callsMade;
    };
    for (const Case& c : {Case{"Subscribe", "done", 1}, Case{"StopUnit", "done", 2},
                          Case{"DisableUnitFiles", "done", 3}, Case{"", "failed", 3}, Case{"", "canceled", 3}}) {
        FakeSystemdManager fake(address());
        fake.setUnitFileState(helperUnit, "enabled");
        fake.holdStopJobs(true);
        if (!c.failing.empty()) fake.failMember(c.failing);
        SystemdHelperRegistrationBackend backend(address());
        CompletionProbe probe;
        backend.unregister(probe.completion());
        if (c.failing.empty()) {
            ASSERT_TRUE(awaitable_test::waitUntil([&] { return fake.calls().size() == 3; }));
            ASSERT_TRUE(fake.removeStopJob(c.jobResult));
        }
        EXPECT_EQ(probe.get(), BackendResult(std::unexpected(HelperRegistrationBackendFailure::unregisterFailed)))
            << c.failing << " " << c.jobResult;
        EXPECT_EQ(fake.calls().size(), c.callsMade) << c.failing;
    }
}

// The registration service over the backend and the live time-out queue: a replace whose stop
// job does not end in time fails, and the job's late end changes nothing.
TEST_F(RegistrationBackendTest, AReplaceTimesOutAndTheLateStopJobIsIgnored) {
    using namespace awaitable_test;
    manager->setUnitFileState(helperUnit, "enabled");
    manager->holdStopJobs(true);
    auto backend = std::make_shared<SystemdHelperRegistrationBackend>(address());
    HelperRegistrationService service(backend, std::make_shared<SerialQueueHelperRegistrationTimeoutScheduler>(), 0.3);
    auto drained = []() -> asio::awaitable<bool> { co_return true; };
    auto replaced = start(service.replaceRegisteredHelper(HelperRegistrationExecutionContext::gui, drained));
    ASSERT_TRUE(finishes(replaced));
    EXPECT_EQ(replaced.get(), HelperRegistrationService::RegistrationResult(
                                  std::unexpected(HelperRegistrationFailure::unregisterTimedOut)));

    ASSERT_TRUE(manager->removeStopJob("done"));
    // The helperUnit is disabled by now; registering again is the service's next ensure.
    auto ensured = start(service.ensureRegistered(HelperRegistrationExecutionContext::gui));
    ASSERT_TRUE(finishes(ensured));
    EXPECT_EQ(ensured.get(), HelperRegistrationService::RegistrationResult(HelperRegistrationOutcome{Status::enabled, true}));
    EXPECT_EQ(manager->unitFileState(helperUnit), "enabled");
}

TEST_F(RegistrationBackendTest, AReplaceStopsDisablesAndRegistersAgain) {
    using namespace awaitable_test;
    manager->setUnitFileState(helperUnit, "enabled");
    auto backend = std::make_shared<SystemdHelperRegistrationBackend>(address());
    HelperRegistrationService service(backend, std::make_shared<SerialQueueHelperRegistrationTimeoutScheduler>());
    auto drained = []() -> asio::awaitable<bool> { co_return true; };
    auto replaced = start(service.replaceRegisteredHelper(HelperRegistrationExecutionContext::gui, drained));
    ASSERT_TRUE(finishes(replaced));
    EXPECT_EQ(replaced.get(), HelperRegistrationService::RegistrationResult(HelperRegistrationOutcome{Status::enabled, true}));
    EXPECT_EQ(manager->calls(),
              (std::vector<std::string>{"GetUnitFileState " + helperUnit, "Subscribe", "StopUnit " + helperUnit,
                                        "DisableUnitFiles " + helperUnit, "EnableUnitFiles " + helperUnit, "Reload",
                                        "StartUnit " + helperUnit, "GetUnitFileState " + helperUnit}));
}

// A home of its own: this user's unit folder and an application folder with the helper's program.
struct UserUnitHome {
    std::filesystem::path root;
    SystemdHelperRegistrationBackend::UserUnit unit;

    explicit UserUnitHome(bool withHelper = true) {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-user-unit-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        unit = {root / "config" / "systemd" / "user", root / "Veltrin app" / "VeltrinInputInjector"};
        std::filesystem::create_directories(unit.helperProgram.parent_path());
        if (withHelper) {
            std::ofstream(unit.helperProgram) << "#!/bin/sh\n";
            std::filesystem::permissions(unit.helperProgram, std::filesystem::perms::owner_all);
        }
    }
    ~UserUnitHome() { std::filesystem::remove_all(root); }
    std::filesystem::path unitFile() const { return unit.folder / helperUnit; }
    std::optional<std::string> unitText() const {
        std::ifstream in(unitFile());
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(RegistrationBackendTest, RegisterInstallsThisUsersUnitWhenNoneIsInstalled) {
    UserUnitHome home;
    manager->keepUnitFilesIn(home.unit.folder);
    SystemdHelperRegistrationBackend backend(address(), home.unit);
    EXPECT_EQ(backend.currentStatus(), Status::notRegistered);
    ASSERT_TRUE(backend.registerHelper());
    const auto text = home.unitText();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, SystemdHelperRegistrationBackend::userUnitText(home.unit.helperProgram));
    EXPECT_NE(text->find("\nExecStart=\"" + home.unit.helperProgram.string() + "\"\n"), std::string::npos) << *text;
    EXPECT_EQ(manager->calls(),
              (std::vector<std::string>{"GetUnitFileState " + helperUnit, "GetUnitFileState " + helperUnit,
                                        "EnableUnitFiles " + helperUnit, "Reload", "StartUnit " + helperUnit}));
    EXPECT_EQ(backend.currentStatus(), Status::enabled);
    EXPECT_FALSE(backend.helperStartedByHand());
    EXPECT_EQ(backend.helperSupervision(), HelperSupervision::userManager);
    EXPECT_EQ(backend.helperProgram(), home.unit.helperProgram);
}

TEST_F(RegistrationBackendTest, TheServiceRegistersThisUsersUnitFromNothing) {
    using namespace awaitable_test;
    UserUnitHome home;
    manager->keepUnitFilesIn(home.unit.folder);
    auto backend = std::make_shared<SystemdHelperRegistrationBackend>(address(), home.unit);
    HelperRegistrationService service(backend, std::make_shared<SerialQueueHelperRegistrationTimeoutScheduler>());
    auto ensured = start(service.ensureRegistered(HelperRegistrationExecutionContext::gui));
    ASSERT_TRUE(finishes(ensured));
    EXPECT_EQ(ensured.get(), HelperRegistrationService::RegistrationResult(HelperRegistrationOutcome{Status::enabled, true}));
    EXPECT_EQ(manager->unitFileState(helperUnit), "enabled");
}

TEST_F(RegistrationBackendTest, AUnitInstalledForEveryUserIsUsedAsItIs) {
    UserUnitHome home;
    manager->setUnitFileState(helperUnit, "disabled");
    SystemdHelperRegistrationBackend backend(address(), home.unit);
    EXPECT_EQ(backend.currentStatus(), Status::notRegistered);
    ASSERT_TRUE(backend.registerHelper());
    EXPECT_FALSE(home.unitText());
    EXPECT_EQ(backend.currentStatus(), Status::enabled);
}

TEST_F(RegistrationBackendTest, ThisUsersUnitForAnotherProgramIsWrittenAgain) {
    UserUnitHome home;
    manager->keepUnitFilesIn(home.unit.folder);
    std::filesystem::create_directories(home.unit.folder);
    std::ofstream(home.unitFile()) << *SystemdHelperRegistrationBackend::userUnitText("/opt/old/VeltrinInputInjector");
    manager->setUnitFileState(helperUnit, "enabled");
    SystemdHelperRegistrationBackend backend(address(), home.unit);
    EXPECT_EQ(backend.currentStatus(), Status::notRegistered);
    ASSERT_TRUE(backend.registerHelper());
    EXPECT_EQ(home.unitText(), SystemdHelperRegistrationBackend::userUnitText(home.unit.helperProgram));
    EXPECT_EQ(backend.currentStatus(), Status::enabled);
}

TEST_F(RegistrationBackendTest, WithoutTheHelpersProgramNothingIsInstalled) {
    UserUnitHome home(false);
    manager->keepUnitFilesIn(home.unit.folder);
    SystemdHelperRegistrationBackend backend(address(), home.unit);
    EXPECT_EQ(backend.currentStatus(), Status::notFound);
    EXPECT_FALSE(backend.registerHelper());
    EXPECT_FALSE(home.unitText());
}

// Where no manager answers, a helper already serving (started by hand) counts as running.
TEST_F(RegistrationBackendTest, WithoutAManagerAHelperServingCountsAsStartedByHand) {
    manager.reset();  // the bus runs, nobody owns the manager's name
    UserUnitHome home;
    for (const std::string& bus : {address(), std::string("unix:path=/nonexistent/veltrin-test-bus")}) {
        SystemdHelperRegistrationBackend serving(bus, home.unit, [] { return true; });
        EXPECT_EQ(serving.currentStatus(), Status::enabled) << bus;
        EXPECT_TRUE(serving.helperStartedByHand());
        EXPECT_EQ(serving.helperSupervision(), HelperSupervision::startedByHand);
        SystemdHelperRegistrationBackend silent(bus, home.unit, [] { return false; });
        EXPECT_EQ(silent.currentStatus(), Status::notRegistered) << bus;
        EXPECT_FALSE(silent.helperStartedByHand());
        // Nothing runs the helper: only a start by hand brings one.
        EXPECT_EQ(silent.helperSupervision(), HelperSupervision::unsupervised) << bus;
        EXPECT_FALSE(silent.registerHelper());
        EXPECT_FALSE(home.unitText());
    }
}

TEST(HelperUserUnit, ThisUsersUnitIsThePackagedOneWithItsProgram) {
    // Every line but the comments and ExecStart is the packaged unit's.
    auto settings = [](std::istream& in) {
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line.rfind("ExecStart=", 0) == 0) continue;
            lines.push_back(line);
        }
        return lines;
    };
    std::ifstream packaged(VELTRIN_CONFIGURED_HELPER_UNIT);
    ASSERT_TRUE(packaged);
    const auto text = SystemdHelperRegistrationBackend::userUnitText("/usr/lib/veltrin/VeltrinInputInjector");
    ASSERT_TRUE(text);
    std::istringstream own(*text);
    EXPECT_EQ(settings(own), settings(packaged));

    struct Case {
        std::string program;
        std::optional<std::string> execStart;
    };
    for (const Case& c : std::vector<Case>{
             {"/opt/Veltrin app/VeltrinInputInjector", "ExecStart=\"/opt/Veltrin app/VeltrinInputInjector\""},
             {"/opt/100%/VeltrinInputInjector", "ExecStart=\"/opt/100%%/VeltrinInputInjector\""},
             {"/opt/ñandú/VeltrinInputInjector", "ExecStart=\"/opt/ñandú/VeltrinInputInjector\""},
             {"relative/VeltrinInputInjector", std::nullopt},
             {"/opt/a\nExecStartPre=/bin/evil/VeltrinInputInjector", std::nullopt},
             {"/opt/a\"b/VeltrinInputInjector", std::nullopt},
             {"/opt/$HOME/VeltrinInputInjector", std::nullopt},
             {"/opt/a\\b/VeltrinInputInjector", std::nullopt},
         }) {
        const auto unit = SystemdHelperRegistrationBackend::userUnitText(c.program);
        ASSERT_EQ(unit.has_value(), c.execStart.has_value()) << c.program;
        if (unit) {
            EXPECT_NE(unit->find("\n" + *c.execStart + "\n"), std::string::npos) << *unit;
        }
    }
}

TEST(HelperUserUnit, TheConfiguredUnitVerifies) {
    const std::string configured = VELTRIN_CONFIGURED_HELPER_UNIT;
    ASSERT_TRUE(std::filesystem::exists(configured)) << configured;
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
        if (std::getenv("CI")) FAIL() << "systemd-analyze is missing (scripts/setup installs systemd)";
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    // The helperUnit's program need not be installed where the test runs: verify against a copy whose
    // ExecStart names a program that exists, everything else as configured.
    const auto folder = std::filesystem::temp_directory_path() / ("veltrin-helperUnit-" + std::to_string(::getpid()));
    // The user manager's runtime folder, which the verification wants to exist.
    std::filesystem::create_directories(folder / "runtime");
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
    const auto copy = folder / helperUnit;
    {
        std::ifstream in(configured);
        std::ofstream out(copy);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("ExecStart=", 0) == 0) {
                EXPECT_EQ(line.substr(10, 1), "/") << "the program is named by an absolute path: " << line;
                line = "ExecStart=/bin/true";
            }
            out << line << '\n';
        }
    }
    const std::string command =
        "XDG_RUNTIME_DIR='" + (folder / "runtime").string() + "' SYSTEMD_LOG_LEVEL=notice systemd-analyze --user verify --man=no '" + copy.string() + "' >'" +
        (folder / "log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream log(folder / "log");
    const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("Unknown"), std::string::npos) << output;
}

}  // namespace
}  // namespace veltrin

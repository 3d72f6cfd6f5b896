// The helper program as a process: started under a private Xvfb with its socket in a
// runtime folder of the test's own, driven by this program as the application. The helper's X
// threads, and the application's injector client and key releaser here, run under
// ThreadSanitizer too: the suite is one of the Concurrency suites (scripts/tsan).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "InjectorProgramHarness.hpp"
#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"
#include "InputInjectionIPC/SerialQueueInjectorIPCTimeoutScheduler.hpp"
#include "InputInjectionIPC/InjectorSocketClientConnection.hpp"
#include "Platform/X11/X11HeldInputReleaser.hpp"
#include "VeltrinRuntime/Input/InjectorClient.hpp"
#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/InputEvent.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "Platform/X11/X11InputMapping.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

using namespace testing_program;
using namespace std::chrono_literals;

constexpr std::string_view kStartFailure = "Veltrin Input Injector could not start.\n";
const std::string kProgram = VELTRIN_INJECTOR_PROGRAM;

// What the helper wrote besides the one line a machine that grants no real-time priority gets.
std::string withoutPriorityRefusal(const std::string& written) {
    constexpr std::string_view refusal = "input: no real-time priority: ";
    if (!written.starts_with(refusal)) return written;
    const auto end = written.find('\n');
    return end == std::string::npos ? std::string() : written.substr(end + 1);
}

SessionID session(std::uint8_t fill) {
    SessionID::Storage bytes{};
    bytes.fill(fill);
    return SessionID(bytes);
}

LeaseFenceIdentity fence(std::uint64_t epoch) {
    return {session(7), EpochID::make(epoch).value(), LeaseGeneration::make(1).value()};
}

// An expiry `milliseconds` ahead on the helper's continuous clock.
std::uint64_t expiresIn(std::uint64_t milliseconds) {
    return MachContinuousTimeSource().now().nanoseconds + milliseconds * 1'000'000;
}

TaggedInputEvent keyEvent(const LeaseFenceIdentity& leaseFence, std::uint64_t sequence, std::uint16_t code, bool down) {
    const KeyInput key{InputKeyCode::make(code).value(), InputFlags{}, false};
    return {leaseFence, ReliableSequence::make(sequence).value(), InputStateVersion(sequence),
            down ? InputEvent::keyDown(key) : InputEvent::keyUp(key)};
}

bool socketExists(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool isDown(const std::string& display, unsigned xKeyCode) {
    const auto keys = keysDown(display);
    return std::find(keys.begin(), keys.end(), xKeyCode) != keys.end();
}

// The helper flushes its posts without waiting for the server: a key it has accepted is down
// once the server has read the request, which a busy machine may delay.
bool becomesDown(const std::string& display, unsigned xKeyCode) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!isDown(display, xKeyCode)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Binds, arms a lease of epoch `epoch` and holds the key of virtual code `code`.
void holdKey(TestController& controller, std::uint64_t epoch, std::uint16_t code) {
    ASSERT_EQ(controller.call(InjectorIPCRequest::beginControllerSession(session(7))),
              InjectorIPCResponse::controllerSessionBound(true));
    ASSERT_EQ(controller.call(InjectorIPCRequest::arm(fence(epoch), expiresIn(750))),
              InjectorIPCResponse::armed(InjectorIPCArmResult::armed, fence(epoch)));
    const auto held = controller.call(InjectorIPCRequest::reliableBatch({keyEvent(fence(epoch), 1, code, true)}));
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(std::holds_alternative<InjectorIPCResponse::BatchAccepted>(held->value));
}

// Arms a lease of epoch `epoch` on a bound controller and holds the key of virtual code `code`.
void holdKeyAgain(TestController& controller, std::uint64_t epoch, std::uint16_t code) {
    ASSERT_EQ(controller.call(InjectorIPCRequest::arm(fence(epoch), expiresIn(750))),
              InjectorIPCResponse::armed(InjectorIPCArmResult::armed, fence(epoch)));
    const auto held = controller.call(InjectorIPCRequest::reliableBatch({keyEvent(fence(epoch), 1, code, true)}));
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(std::holds_alternative<InjectorIPCResponse::BatchAccepted>(held->value));
}

// Virtual key 0 and the X key it is posted as.
constexpr std::uint16_t kKey = 0;
unsigned xKey() { return x11_input_mapping::keyCode(InputKeyCode::make(kKey).value()).value(); }

TEST(InjectorProgramConcurrency, ACleanSessionUnderXvfb) {
    VELTRIN_REQUIRE_XVFB(display);
    RuntimeRoot runtime;
    InjectorProcess helper(kProgram, display, runtime.userFolder());
    std::optional<SessionID> instance;
    {
        TestController controller(runtime.socketPath());
        const auto status = controller.connect();
        ASSERT_TRUE(status.has_value()) << description(status.error());
        const auto& reported = std::get<InjectorIPCResponse::Status>(status->value).status;
        instance = reported.helperInstanceID;
        EXPECT_EQ(reported.phase, InjectorIPCServicePhase::idle);
        EXPECT_FALSE(reported.recoveryRequired);  // the start-up sweep was proven
        EXPECT_EQ(reported.protocolRevision, 3);

        ASSERT_EQ(controller.call(InjectorIPCRequest::beginControllerSession(session(7))),
                  InjectorIPCResponse::controllerSessionBound(true));
        ASSERT_EQ(controller.call(InjectorIPCRequest::arm(fence(1), expiresIn(750))),
                  InjectorIPCResponse::armed(InjectorIPCArmResult::armed, fence(1)));
        const auto batch = controller.call(
            InjectorIPCRequest::reliableBatch({keyEvent(fence(1), 1, kKey, true), keyEvent(fence(1), 2, kKey, false)}));
        ASSERT_TRUE(batch.has_value());
        EXPECT_TRUE(std::holds_alternative<InjectorIPCResponse::BatchAccepted>(batch->value));
        EXPECT_EQ(controller.call(InjectorIPCRequest::requestClose()), InjectorIPCResponse::closed(CleanupResult::clean));
    }
    // Losing the controller ends the controller, not the process: another one connects.
    TestController next(runtime.socketPath());
    const auto again = next.connect();
    ASSERT_TRUE(again.has_value()) << description(again.error());
    EXPECT_EQ(std::get<InjectorIPCResponse::Status>(again->value).status.helperInstanceID, instance);
    EXPECT_FALSE(helper.hasExited());
}

TEST(InjectorProgramConcurrency, SigtermWithALeaseActiveReleasesTheKeyAndExitsZero) {
    VELTRIN_REQUIRE_XVFB(display);
    RuntimeRoot runtime;
    InjectorProcess helper(kProgram, display, runtime.userFolder());
    TestController controller(runtime.socketPath());
    const auto connected = controller.connect();
    ASSERT_TRUE(connected.has_value()) << description(connected.error());
    holdKey(controller, 1, kKey);
    ASSERT_TRUE(becomesDown(display, xKey()));

    helper.signal(SIGTERM);
    helper.signal(SIGINT);  // a second signal during the shutdown changes nothing
    EXPECT_EQ(helper.waitForExit(10s), 0);
    EXPECT_FALSE(isDown(display, xKey()));
    EXPECT_EQ(helper.standardOutput(), "");
    EXPECT_EQ(withoutPriorityRefusal(helper.standardError()), "");
    EXPECT_FALSE(socketExists(runtime.socketPath()));
}

TEST(InjectorProgramConcurrency, SigintAloneShutsDownAnIdleHelper) {
    VELTRIN_REQUIRE_XVFB(display);
    RuntimeRoot runtime;
    InjectorProcess helper(kProgram, display, runtime.userFolder());
    TestController controller(runtime.socketPath());
    const auto connected = controller.connect();
    ASSERT_TRUE(connected.has_value()) << description(connected.error());
    helper.signal(SIGINT);
    EXPECT_EQ(helper.waitForExit(10s), 0);
    EXPECT_EQ(withoutPriorityRefusal(helper.standardError()), "");
    // The controller's next request finds no helper.
    EXPECT_FALSE(controller.call(InjectorIPCRequest::status()).has_value());
}

TEST(InjectorProgramConcurrency, AKeyLeftHeldByAKilledHelperIsReleasedByTheNextOnesStartupSweep) {
    VELTRIN_REQUIRE_XVFB(display);
    RuntimeRoot runtime;
    {
        InjectorProcess helper(kProgram, display, runtime.userFolder());
        TestController controller(runtime.socketPath());
        const auto connected = controller.connect();
        ASSERT_TRUE(connected.has_value()) << description(connected.error());
        holdKey(controller, 1, kKey);
        ASSERT_TRUE(becomesDown(display, xKey()));
        helper.signal(SIGKILL);
        EXPECT_EQ(helper.waitForExit(10s), std::nullopt);  // killed, no exit status
        ASSERT_TRUE(helper.hasExited());
    }
    ASSERT_TRUE(isDown(display, xKey()));

    InjectorProcess restarted(kProgram, display, runtime.userFolder());
    TestController controller(runtime.socketPath());
    // Status is answered only once the start-up sweep has drained.
    const auto status = controller.connect();
    ASSERT_TRUE(status.has_value()) << description(status.error());
    EXPECT_FALSE(isDown(display, xKey()));
}

// The application's injector client of the helper under `runtime`, releasing what a lost helper
// held on `display` as the application does.
std::shared_ptr<InjectorClient> applicationsClient(const RuntimeRoot& runtime, const std::string& display,
                                                   double requestTimeoutSeconds) {
    struct Releasing final : InjectorHeldInputReleasing {
        explicit Releasing(std::string display) : releaser(std::move(display)) {}
        void release(const std::vector<InputControl>& controls) override { releaser.releaseSoon(controls); }
        X11HeldInputReleaser releaser;
    };
    const SystemInjectorTeamIdentifierProvider ownTeam;
    const ExactInjectorCodeSigningRequirementBuilder builder;
    auto transport = InjectorIPCClient::make(
        InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, ownTeam, builder).value(),
        std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
        std::make_shared<InjectorSocketClientConnectionFactory>(runtime.socketPath(),
                                                                std::make_shared<LocalInjectorPeerRequirementChecker>()),
        std::make_shared<SerialQueueInjectorIPCTimeoutScheduler>(), requestTimeoutSeconds);
    return InjectorClient::make(transport, std::make_shared<MachContinuousTimeSource>(),
                                std::make_shared<Releasing>(display));
}

// Runs one command of the client; its result comes with the future.
std::future<InjectorClientResult> order(const std::function<void(InjectorClient::Completion)>& command) {
    auto promise = std::make_shared<std::promise<InjectorClientResult>>();
    command([promise](InjectorClientResult result) { promise->set_value(std::move(result)); });
    return promise->get_future();
}

// The application's own client loses a helper that held a key: killed with it down, killed while
// hung with its release sent, or hung until the release's request timed out. The application
// releases the key on its own display connection at once, with no helper serving.
TEST(InjectorProgramConcurrency, AKeyAKilledHelperHeldIsReleasedByTheApplicationAtOnce) {
    VELTRIN_REQUIRE_XVFB(display);
    struct Case {
        const char* name;
        bool releaseSentWhileHung;
        bool killed;  // otherwise left hung until the release's request times out
        double requestTimeoutSeconds;
    };
    const Case cases[] = {
        {"killed with the key down", false, true, 15.0},
        {"hung, its release sent, then killed", true, true, 15.0},
        {"hung until the release timed out", true, false, InjectorIPCClient::defaultRequestTimeoutSeconds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeRoot runtime;
        InjectorProcess helper(kProgram, display, runtime.userFolder());
        ASSERT_TRUE(TestController(runtime.socketPath()).connect().has_value());  // the helper is up

        auto client = applicationsClient(runtime, display, c.requestTimeoutSeconds);
        ASSERT_TRUE(order([&](auto done) { client->connect(done); }).get());
        ASSERT_TRUE(order([&](auto done) { client->bindControllerSession(session(7), done); }).get());
        ASSERT_TRUE(order([&](auto done) { client->arm(fence(1), ContinuousInstant{expiresIn(750)}, done); }).get());
        ASSERT_TRUE(order([&](auto done) { client->sendReliableBatch({keyEvent(fence(1), 1, kKey, true)}, done); }).get());
        ASSERT_TRUE(becomesDown(display, xKey()));

        std::future<InjectorClientResult> release;
        if (c.releaseSentWhileHung) {
            ASSERT_TRUE(helper.stop(10s));
            release = order([&](auto done) { client->sendReliableBatch({keyEvent(fence(1), 2, kKey, false)}, done); });
        }
        if (c.killed) {
            helper.signal(SIGKILL);
            EXPECT_EQ(helper.waitForExit(10s), std::nullopt);
        } else {
            EXPECT_FALSE(release.get());  // the time-out; the helper is still there, stopped
        }
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (isDown(display, xKey()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(isDown(display, xKey()));
        if (release.valid()) {
            EXPECT_FALSE(release.get());
        }
        if (!c.killed) {
            helper.signal(SIGKILL);
            helper.waitForExit(10s);
        }
    }
}

// The helper is killed with a key down and a command outstanding while another client holds the
// server grabbed for 4 s (a window manager's move, a screenshot tool): the client fails what was
// outstanding at once, and the key it releases is up once the grab ends.
TEST(InjectorProgramConcurrency, AHelperLostDuringAnotherClientsServerGrabFailsItsCommandsAtOnceAndItsKeyComesUpAfter) {
    VELTRIN_REQUIRE_XVFB(display);
    RuntimeRoot runtime;
    InjectorProcess helper(kProgram, display, runtime.userFolder());
    ASSERT_TRUE(TestController(runtime.socketPath()).connect().has_value());  // the helper is up
    auto client = applicationsClient(runtime, display, 15.0);
    ASSERT_TRUE(order([&](auto done) { client->connect(done); }).get());
    ASSERT_TRUE(order([&](auto done) { client->bindControllerSession(session(7), done); }).get());
    ASSERT_TRUE(order([&](auto done) { client->arm(fence(1), ContinuousInstant{expiresIn(750)}, done); }).get());
    ASSERT_TRUE(order([&](auto done) { client->sendReliableBatch({keyEvent(fence(1), 1, kKey, true)}, done); }).get());
    ASSERT_TRUE(becomesDown(display, xKey()));

    ASSERT_TRUE(helper.stop(10s));
    auto outstanding =
        order([&](auto done) { client->sendReliableBatch({keyEvent(fence(1), 2, kKey, false)}, done); });
    ServerGrab grab(display);
    ASSERT_TRUE(grab.held());
    const auto grabbedAt = std::chrono::steady_clock::now();
    helper.signal(SIGKILL);
    EXPECT_EQ(helper.waitForExit(10s), std::nullopt);
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(outstanding.wait_for(3s), std::future_status::ready);
    EXPECT_LE(std::chrono::steady_clock::now() - killedAt, 100ms);
    EXPECT_FALSE(outstanding.get());

    std::this_thread::sleep_until(grabbedAt + 4s);
    grab.release();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (isDown(display, xKey()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(isDown(display, xKey()));
}

// Another client grabs the server while a key is held: closing the lease, and a
// shutdown, go through at once, without waiting for the grab to end.
TEST(InjectorProgramConcurrency, AnotherClientsServerGrabHoldsNothingUp) {
    VELTRIN_REQUIRE_XVFB(display);
    RuntimeRoot runtime;
    InjectorProcess helper(kProgram, display, runtime.userFolder());
    TestController controller(runtime.socketPath());
    const auto connected = controller.connect();
    ASSERT_TRUE(connected.has_value()) << description(connected.error());
    holdKey(controller, 1, kKey);
    {
        ServerGrab grab(display);
        ASSERT_TRUE(grab.held());
        // Answered within the client's time-out while the grab lasts (before: only once
        // the grab ended, here never, so the request timed out).
        EXPECT_EQ(controller.call(InjectorIPCRequest::requestClose()), InjectorIPCResponse::closed(CleanupResult::clean));
        holdKeyAgain(controller, 2, kKey);

        helper.signal(SIGTERM);
        EXPECT_EQ(helper.waitForExit(10s), 0);
    }
    EXPECT_FALSE(isDown(display, xKey()));
}

// A fresh helper (no request has used its self-test yet) while another client holds the server
// grabbed for 4 s: the access check and the self-test are answered well within the application's
// 2 s request time-out, not when the grab ends.
TEST(InjectorProgramConcurrency, AFreshHelperAnswersItsChecksDuringAnotherClientsServerGrab) {
    VELTRIN_REQUIRE_XVFB(display);
    RuntimeRoot runtime;
    InjectorProcess helper(kProgram, display, runtime.userFolder());
    TestController controller(runtime.socketPath());
    const auto connected = controller.connect();
    ASSERT_TRUE(connected.has_value()) << description(connected.error());

    ServerGrab grab(display);
    ASSERT_TRUE(grab.held());
    std::thread releaser([&] {
        std::this_thread::sleep_for(4s);
        grab.release();
    });
    for (const auto& request : {InjectorIPCRequest::checkPostEventAccess(false), InjectorIPCRequest::runSelfTest(false)}) {
        SCOPED_TRACE(static_cast<int>(request.operation()));
        const auto began = std::chrono::steady_clock::now();
        const auto answer = controller.call(request);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
        EXPECT_TRUE(answer.has_value());
    }
    releaser.join();
}

// The X server stops answering (SIGSTOP) while a key is held and the self-test's connections
// stand: SIGTERM still ends the helper with status 0 within the bound, however its X calls fare.
// Not a Concurrency suite: on the connection lost this way libXi's XIQueryDevice unlocks the
// display Xlib's I/O error path has already unlocked, which ThreadSanitizer reports.
TEST(InjectorProgram, SigtermWithTheXServerStuckStillExitsZeroInTime) {
    testing_x11::XvfbServer server;  // of its own: the test stops it
    VELTRIN_REQUIRE_XVFB_SERVER(server);
    const std::string display = *server.displayName();
    RuntimeRoot runtime;
    InjectorProcess helper(kProgram, display, runtime.userFolder());
    TestController controller(runtime.socketPath());
    const auto connected = controller.connect();
    ASSERT_TRUE(connected.has_value()) << description(connected.error());
    ASSERT_TRUE(controller.call(InjectorIPCRequest::checkPostEventAccess(false)).has_value());
    holdKey(controller, 1, kKey);
    ASSERT_TRUE(becomesDown(display, xKey()));

    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    const auto signalled = std::chrono::steady_clock::now();
    helper.signal(SIGTERM);
    const auto status = helper.waitForExit(20s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ::kill(server.pid(), SIGCONT);
    EXPECT_EQ(status, 0);
    // 2.5 s, and room for a busy machine to schedule the exit.
    EXPECT_LT(took, 4s);
}

TEST(InjectorProgramConcurrency, ASecondHelperOnTheSameFolderFailsAndTheFirstStillAnswers) {
    VELTRIN_REQUIRE_XVFB(display);
    RuntimeRoot runtime;
    InjectorProcess first(kProgram, display, runtime.userFolder());
    TestController controller(runtime.socketPath());
    const auto connected = controller.connect();
    ASSERT_TRUE(connected.has_value()) << description(connected.error());

    InjectorProcess second(kProgram, display, runtime.userFolder());
    EXPECT_EQ(second.waitForExit(20s), 1);
    EXPECT_EQ(second.standardError(), std::string(kStartFailure) + "The socket path " + runtime.socketPath() +
                                          " is taken: another helper serves there, or something else is there.\n");
    EXPECT_TRUE(controller.call(InjectorIPCRequest::status()).has_value());
    controller.disconnect();
    TestController next(runtime.socketPath());
    const auto again = next.connect(5s);
    EXPECT_TRUE(again.has_value()) << description(again.error());
    EXPECT_FALSE(first.hasExited());
}

// A controller that holds nothing (no session bound, no lease, no request under way) gives the
// one controller slot up to a newer well-formed client; one with a session bound keeps it.
TEST(InjectorProgramConcurrency, ANewControllerReplacesOneThatHoldsNothing) {
    VELTRIN_REQUIRE_XVFB(display);
    struct Case {
        const char* name;
        // Makes the first controller and leaves it silent; a call that works while it is connected.
        std::function<std::function<bool()>(const std::string& socketPath, std::vector<std::shared_ptr<void>>& kept)>
            occupy;
        bool replaced;
    };
    const auto answersStatus = [](const std::shared_ptr<TestController>& controller) {
        return [controller] { return controller->call(InjectorIPCRequest::status()).has_value(); };
    };
    const std::vector<Case> cases{
        {"a status, then silence",
         [&](const std::string& path, std::vector<std::shared_ptr<void>>& kept) {
             auto first = std::make_shared<TestController>(path);
             kept.push_back(first);
             EXPECT_TRUE(first->connect().has_value());
             return answersStatus(first);
         },
         true},
        {"an undecodable call, then silence",
         [&](const std::string& path, std::vector<std::shared_ptr<void>>& kept) -> std::function<bool()> {
             // The helper is up once a controller has been answered; that one leaves at once.
             EXPECT_TRUE(TestController(path).connect().has_value());
             const SystemInjectorTeamIdentifierProvider ownTeam;
             const ExactInjectorCodeSigningRequirementBuilder builder;
             const auto policy =
                 InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, ownTeam, builder).value();
             std::shared_ptr<InjectorSocketClientConnection> raw;
             for (int attempt = 0; attempt < 500; ++attempt) {  // until the slot the other freed is free
                 raw = InjectorSocketClientConnection::make(path,
                                                               std::make_shared<LocalInjectorPeerRequirementChecker>());
                 raw->installCodeSigningRequirement(policy.codeSigningRequirement);
                 raw->activate();
                 std::promise<bool> answered;
                 raw->call(Bytes{1, 2, 3}, [&](Bytes) { answered.set_value(true); },
                           [&] { answered.set_value(false); });
                 if (answered.get_future().get()) break;
                 std::this_thread::sleep_for(10ms);
             }
             kept.push_back(raw);
             return [raw] {
                 std::promise<bool> answered;
                 raw->call(Bytes{1, 2, 3}, [&](Bytes) { answered.set_value(true); },
                           [&] { answered.set_value(false); });
                 return answered.get_future().get();
             };
         },
         true},
        {"a bound session",
         [&](const std::string& path, std::vector<std::shared_ptr<void>>& kept) {
             auto first = std::make_shared<TestController>(path);
             kept.push_back(first);
             EXPECT_TRUE(first->connect().has_value());
             EXPECT_EQ(first->call(InjectorIPCRequest::beginControllerSession(session(7))),
                       InjectorIPCResponse::controllerSessionBound(true));
             return answersStatus(first);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeRoot runtime;
        InjectorProcess helper(kProgram, display, runtime.userFolder());
        std::vector<std::shared_ptr<void>> kept;
        const auto firstWorks = c.occupy(runtime.socketPath(), kept);
        ASSERT_TRUE(firstWorks());

        TestController next(runtime.socketPath());
        const auto admitted = next.connect(3s);
        EXPECT_EQ(admitted.has_value(), c.replaced);
        EXPECT_EQ(firstWorks(), !c.replaced);
        EXPECT_FALSE(helper.hasExited());
    }
}

// Fn has no key on X: pressing it on the controlling keyboard sends nothing and the lease
// goes on.
TEST(InjectorProgramConcurrency, TheFnKeyInsideABatchKeepsTheLease) {
    VELTRIN_REQUIRE_XVFB(display);
    RuntimeRoot runtime;
    InjectorProcess helper(kProgram, display, runtime.userFolder());
    TestController controller(runtime.socketPath());
    const auto connected = controller.connect();
    ASSERT_TRUE(connected.has_value()) << description(connected.error());
    ASSERT_EQ(controller.call(InjectorIPCRequest::beginControllerSession(session(7))),
              InjectorIPCResponse::controllerSessionBound(true));
    ASSERT_EQ(controller.call(InjectorIPCRequest::arm(fence(1), expiresIn(750))),
              InjectorIPCResponse::armed(InjectorIPCArmResult::armed, fence(1)));
    const auto fn = [](std::uint64_t sequence, bool down) {
        const FlagsChangedInput input{InputKeyCode::make(0x3F).value(), InputFlags{}, down};
        return TaggedInputEvent{fence(1), ReliableSequence::make(sequence).value(), InputStateVersion(sequence),
                                InputEvent::flagsChanged(input)};
    };
    const auto batch = controller.call(InjectorIPCRequest::reliableBatch({fn(1, true), keyEvent(fence(1), 2, kKey, true)}));
    ASSERT_TRUE(batch.has_value());
    EXPECT_TRUE(std::holds_alternative<InjectorIPCResponse::BatchAccepted>(batch->value));
    const auto status = controller.call(InjectorIPCRequest::status());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(std::get<InjectorIPCResponse::Status>(status->value).status.phase, InjectorIPCServicePhase::active);
    EXPECT_TRUE(becomesDown(display, xKey()));
    EXPECT_EQ(controller.call(InjectorIPCRequest::requestClose()), InjectorIPCResponse::closed(CleanupResult::clean));
    EXPECT_FALSE(isDown(display, xKey()));
}

TEST(InjectorProgramConcurrency, AForcedStartFailureSaysWhyAndLeavesNoSocket) {
    VELTRIN_REQUIRE_XVFB(display);
    struct Case {
        const char* name;
        std::function<std::string(RuntimeRoot&)> prepare;  // the program to run
        std::string display;
        bool fileLeftAtSocketPath;
        std::function<std::string(const RuntimeRoot&)> cause;
    };
    const auto program = [](RuntimeRoot&) { return kProgram; };
    std::vector<Case> cases{
        {"a program without its identity cannot read its own team",
         [](RuntimeRoot& r) { return programWithoutIdentity(kProgram, r.root()); }, display, false,
         [](const RuntimeRoot&) { return "This program carries no readable identity, so its own team is unknown."; }},
        {"the runtime folder is open to others",
         [](RuntimeRoot& r) {
             ::chmod(r.userFolder().c_str(), 0755);
             return kProgram;
         },
         display, false,
         [](const RuntimeRoot& r) { return "The runtime folder " + r.userFolder() + " does not have mode 0700."; }},
        {"the runtime folder is missing",
         [](RuntimeRoot& r) {
             std::filesystem::remove_all(r.userFolder());
             return kProgram;
         },
         display, false,
         [](const RuntimeRoot& r) {
             return "The runtime folder " + r.userFolder() + " is missing (or is not a real folder).";
         }},
        {"something else is at the socket path",
         [](RuntimeRoot& r) {
             std::ofstream(r.socketPath()) << "not a socket";
             return kProgram;
         },
         display, true,
         [](const RuntimeRoot& r) {
             return "The socket path " + r.socketPath() +
                    " is taken: another helper serves there, or something else is there.";
         }},
        {"no DISPLAY", program, "", false,
         [](const RuntimeRoot&) { return "No X display: DISPLAY is not set."; }},
        {"a display without a server", program, ":65000", false,
         [](const RuntimeRoot&) { return "The X server of display :65000 refused the connection."; }},
    };
    if (::geteuid() == 0) {  // only root can give the folder to another user
        cases.push_back({"the runtime folder belongs to another user",
                         [](RuntimeRoot& r) {
                             return ::chown(r.userFolder().c_str(), 65534, 65534) == 0 ? kProgram : std::string();
                         },
                         display, false, [](const RuntimeRoot& r) {
                             return "The runtime folder " + r.userFolder() + " is not owned by this user.";
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeRoot runtime;
        const std::string path = c.prepare(runtime);
        ASSERT_FALSE(path.empty()) << "the case could not be prepared";
        InjectorProcess helper(path, c.display, runtime.userFolder());
        EXPECT_EQ(helper.waitForExit(20s), 1);
        EXPECT_EQ(helper.standardError(), std::string(kStartFailure) + c.cause(runtime) + "\n");
        EXPECT_TRUE(helper.standardError().starts_with(kStartFailure));
        EXPECT_EQ(helper.standardOutput(), "");
        EXPECT_FALSE(socketExists(runtime.socketPath()));
        EXPECT_EQ(std::filesystem::exists(runtime.socketPath()), c.fileLeftAtSocketPath);
    }
}

}  // namespace
}  // namespace veltrin

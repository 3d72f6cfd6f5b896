// The helper program: a per-user service that posts the controller's leased input
// on this machine. It takes no arguments. It builds its object graph (the core's
// start-up sweep releasing every key and button begins right away), publishes its
// local service, and runs until the first SIGTERM or SIGINT, which shuts it down in
// order: the controller is closed, outstanding requests fail, any lease is closed
// and its held input released, for at most 2 s; then it exits with status 0, at the
// latest 2.5 s after the signal whatever is still stuck (an X call, a queue's last block).
// If it cannot start (no X display, the X server refuses it, the runtime folder is
// missing or not private, the socket path is taken, ...) it writes two lines to
// standard error, "Veltrin Input Injector could not start." and the cause, and exits
// with status 1. Otherwise it writes a line only when its threads get no real-time priority,
// or lose it after one ran past its bound.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "InputInjectionIPC/ExecutableIdentity.hpp"
#include "InputInjectionIPC/InjectorIPCContract.hpp"
#include "InputInjectionIPC/InjectorIPCListenerService.hpp"
#include "InputInjectionIPC/InjectorIPCPeerPolicy.hpp"
#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"
#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "InputInjectionIPC/InjectorSocketListener.hpp"
#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/SessionID.hpp"
#include "Platform/RealtimeKit/RealtimeKitThreadPriority.hpp"
#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11/XTestEventPostSink.hpp"
#include "Platform/X11/XTestInjectionSelfTestBackend.hpp"
#include "Programs/VeltrinInputInjector/InjectorMainRunLoop.hpp"
#include "Toolkit/Crypto.hpp"
#include "Toolkit/LeaseThreadPriority.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "Toolkit/UserRuntimeDirectory.hpp"
#include "VeltrinInputInjector/ContinuousInjectorWatchdog.hpp"
#include "VeltrinInputInjector/InjectionSelfTest.hpp"
#include "VeltrinInputInjector/InjectorNonceSource.hpp"
#include "VeltrinInputInjector/InjectorService.hpp"
#include "VeltrinInputInjector/InjectorServiceCore.hpp"
#include "VeltrinInputInjector/InjectorServiceLimits.hpp"
#include "VeltrinInputInjector/InjectorServiceQueue.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

VELTRIN_EMBED_HELPER_IDENTITY();

namespace veltrin {
namespace {

constexpr std::string_view startFailureLine = "Veltrin Input Injector could not start.\n";
constexpr std::uint64_t watchdogPollIntervalNanoseconds = 10'000'000;
constexpr std::uint64_t shutdownWaitNanoseconds = 2'000'000'000;
constexpr useconds_t shutdownPollMicroseconds = 5'000;
constexpr std::chrono::milliseconds exitBound{2'500};

std::string queueLabel(std::string_view role) {
    return std::string(InjectorIPCContract::helperBundleIdentifier) + std::string(role);
}

// Why the helper cannot start, in plain words: the second line of the start failure.
using StartFailureCause = std::string;

[[noreturn]] void startFailure(std::string_view cause) {
    std::string text(startFailureLine);
    text += cause;
    text += '\n';
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::_exit(1);
}

// Without a display to post on, the helper would publish its service and be of no use:
// it refuses to start (its unit restarts it after a failure).
std::expected<void, StartFailureCause> checkDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return std::unexpected("No X display: DISPLAY is not set.");
    if (!X11Connection::open(display)) {
        return std::unexpected("The X server of display " + std::string(display) + " refused the connection.");
    }
    return {};
}

StartFailureCause runtimeDirectoryCause(const UserRuntimeDirectoryError& error) {
    switch (error.failure) {
        case UserRuntimeDirectoryError::Failure::missing:
            return "The runtime folder " + error.path + " is missing (or is not a real folder).";
        case UserRuntimeDirectoryError::Failure::notOwned:
            return "The runtime folder " + error.path + " is not owned by this user.";
        case UserRuntimeDirectoryError::Failure::notPrivate:
            return "The runtime folder " + error.path + " does not have mode 0700.";
    }
    return "The runtime folder " + error.path + " cannot be used.";
}

StartFailureCause socketCause(const InjectorServiceSocket::Error& error, const std::string& path) {
    switch (error.failure) {
        case InjectorServiceSocket::Failure::pathOccupied:
            return "The socket path " + path + " is taken: another helper serves there, or something else is there.";
        case InjectorServiceSocket::Failure::pathTooLong: return "The socket path " + path + " is too long.";
        case InjectorServiceSocket::Failure::runtimeDirectoryUnavailable:
        case InjectorServiceSocket::Failure::runtimeDirectoryInsecure:
        case InjectorServiceSocket::Failure::systemError: break;
    }
    return "The socket " + path + " could not be made: " + std::strerror(error.error) + ".";
}

// The service as the local service's request handler, held weakly: once the
// service has stopped, no connection thread keeps it (and the display connections
// under it) alive past the runtime. A request that finds it gone is refused like
// any request after shutdown.
class WeakInjectorRequestHandler final : public InjectorIPCRequestHandling {
public:
    explicit WeakInjectorRequestHandler(std::weak_ptr<InjectorService> service) : service_(std::move(service)) {}
    void handle(InjectorIPCRequest request, std::function<void(InjectorIPCResponse)> reply) override {
        if (auto service = service_.lock()) {
            service->handle(std::move(request), std::move(reply));
        } else {
            reply(InjectorIPCResponse::failure(request.operation(), InjectorIPCFailureCode::invalidState));
        }
    }
    void handleDecoded(InjectorIPCRequest request, std::size_t frameByteCount,
                       std::function<void(InjectorIPCResponse)> reply) override {
        if (auto service = service_.lock()) {
            service->handleDecoded(std::move(request), frameByteCount, std::move(reply));
        } else {
            reply(InjectorIPCResponse::failure(request.operation(), InjectorIPCFailureCode::invalidState));
        }
    }

    bool controllerHoldsNothing() override {
        auto service = service_.lock();
        return service && service->controllerHoldsNothing();
    }

private:
    std::weak_ptr<InjectorService> service_;
};

// Owns every long-lived object of the helper for the life of the process.
class VeltrinInputInjectorRuntime final : public std::enable_shared_from_this<VeltrinInputInjectorRuntime> {
public:
    // Builds the object graph; the cause when the instance identifier, the peer policy
    // or the listening socket cannot be made (everything built so far is released).
    static std::expected<std::shared_ptr<VeltrinInputInjectorRuntime>, StartFailureCause> make(
        InjectorMainRunLoop& loop);

    // Publishes the local service.
    bool startService() { return machService_->start().has_value(); }
    // SIGTERM, then SIGINT: each starts the shutdown once.
    bool installTerminationHandlers();
    // On the main thread, from a signal.
    void beginShutdown();

    // 32 bytes from the system's random generator; nothing if it fails.
    static std::optional<SessionID> randomSessionID();

private:
    explicit VeltrinInputInjectorRuntime(InjectorMainRunLoop& loop) : loop_(&loop) {}
    void waitForCoreShutdown(ContinuousInstant deadline);

public:
    ~VeltrinInputInjectorRuntime();

private:

    std::mutex stateLock_;
    InjectorMainRunLoop* loop_;
    std::shared_ptr<const ContinuousTimeSource> clock_;
    std::shared_ptr<SerialQueue> terminationQueue_;
    std::shared_ptr<SerialQueue> deadManQueue_;
    std::shared_ptr<ContinuousInjectorWatchdog> watchdog_;
    std::shared_ptr<InjectorServiceCore> core_;
    std::shared_ptr<SerialInjectorServiceQueue> serviceQueue_;
    std::shared_ptr<SerialInjectorServiceQueue> abortQueue_;
    std::shared_ptr<InjectorService> service_;
    std::shared_ptr<InjectorIPCListenerService> machService_;
    bool stopping_ = false;
};

std::expected<std::shared_ptr<VeltrinInputInjectorRuntime>, StartFailureCause> VeltrinInputInjectorRuntime::make(
    InjectorMainRunLoop& loop) {
    // Every object goes into the runtime as soon as it exists, so a failure part-way
    // releases what was built in order (see the destructor).
    std::shared_ptr<VeltrinInputInjectorRuntime> runtime(new VeltrinInputInjectorRuntime(loop));
    auto& r = *runtime;
    r.clock_ = std::make_shared<MachContinuousTimeSource>();
    r.terminationQueue_ = std::make_shared<SerialQueue>(queueLabel(".termination"));

    r.deadManQueue_ = std::make_shared<SerialQueue>(queueLabel(".deadman"));
    r.watchdog_ = std::make_shared<ContinuousInjectorWatchdog>(r.clock_, watchdogPollIntervalNanoseconds, r.deadManQueue_);

    // Every display connection opens now, before the service is published: a request never
    // waits for one to open (another client's server grab holds openings up).
    auto sink = std::make_shared<XTestEventPostSink>(r.clock_);
    sink->connect();
    r.core_ = std::make_shared<InjectorServiceCore>(r.clock_, sink, r.watchdog_,
                                                    std::make_shared<SystemInjectorNonceSource>(),
                                                    InjectorServiceLimits::production());

    auto backend = std::make_shared<XTestInjectionSelfTestBackend>(r.clock_);
    backend->connect();
    auto selfTest = std::make_shared<InjectionSelfTest>(r.clock_, r.core_, backend,
                                                        std::make_shared<SystemInjectorNonceSource>(),
                                                        InjectionSelfTest::defaultProbeTimeoutNanoseconds);

    const auto helperInstanceID = randomSessionID();
    if (!helperInstanceID) return std::unexpected("The system's random number generator failed.");

    // From here the core's start-up sweep runs on the service queue, concurrently
    // with the rest of the construction and before the service is published.
    r.serviceQueue_ = std::make_shared<SerialInjectorServiceQueue>(queueLabel(".service"));
    r.abortQueue_ = std::make_shared<SerialInjectorServiceQueue>(queueLabel(".service.abort"));
    // The threads that carry an arm, a renewal and the keys' posts ask for real-time priority, as
    // the application's do, so a busy machine does not make a renewal late.
    auto threadPriority = std::make_shared<LeaseThreadPriority>(std::make_shared<RealtimeKitThreadPriority>(), nullptr);
    r.service_ = InjectorService::make(r.core_, selfTest, backend, *helperInstanceID, r.serviceQueue_, r.abortQueue_,
                                       std::move(threadPriority));

    r.core_->installWorkAvailableHandler([weak = std::weak_ptr<InjectorService>(r.service_)] {
        if (auto service = weak.lock()) service->coreWorkAvailable();
    });

    const SystemInjectorTeamIdentifierProvider ownTeam;
    const ExactInjectorCodeSigningRequirementBuilder requirementBuilder;
    auto policy = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::app, ownTeam, requirementBuilder);
    if (!policy) return std::unexpected("This program carries no readable identity, so its own team is unknown.");

    auto directory = userRuntimeDirectory();
    if (!directory) return std::unexpected(runtimeDirectoryCause(directory.error()));
    const std::string path = InjectorServiceSocket::servicePath(*directory);
    auto listener = InjectorSocketListener::make(path, std::make_shared<LocalInjectorPeerRequirementChecker>());
    if (!listener) return std::unexpected(socketCause(listener.error(), path));
    r.machService_ = InjectorIPCListenerService::make(
        *listener, *policy, std::make_shared<WeakInjectorRequestHandler>(r.service_),
        std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
        [weak = std::weak_ptr<InjectorService>(r.service_)] {
            if (auto service = weak.lock()) service->abortController(InjectorIPCFailureCode::cleanupUncertain);
        });
    return runtime;
}

VeltrinInputInjectorRuntime::~VeltrinInputInjectorRuntime() {
    // The queues' threads end before the objects they work on go: blocks under way
    // finish, later ones are dropped. Then the members are released on this thread.
    if (machService_) machService_->stop();
    if (abortQueue_) abortQueue_->shutdown();
    if (serviceQueue_) serviceQueue_->shutdown();
    if (deadManQueue_) deadManQueue_->shutdown();
    if (terminationQueue_) terminationQueue_->shutdown();
}

std::optional<SessionID> VeltrinInputInjectorRuntime::randomSessionID() {
    SessionID::Storage bytes{};
    if (!crypto::fillSecureRandom(bytes)) return std::nullopt;
    return SessionID(bytes);
}

bool VeltrinInputInjectorRuntime::installTerminationHandlers() {
    for (const int signal : {SIGTERM, SIGINT}) {
        const bool installed = loop_->addSignalHandler(signal, [weak = weak_from_this()] {
            if (auto runtime = weak.lock()) runtime->beginShutdown();
        });
        if (!installed) return false;
    }
    return true;
}

void VeltrinInputInjectorRuntime::beginShutdown() {
    {
        std::lock_guard guard(stateLock_);
        if (stopping_) return;
        stopping_ = true;
    }
    // The teardown below may meet a stuck X server or a queue block that never ends; the
    // process ends on time all the same, as after a completed teardown.
    try {
        std::thread([] {
            std::this_thread::sleep_for(exitBound);
            ::_exit(0);
        }).detach();
    } catch (const std::system_error&) {
    }
    // Closing the controller aborts it: its requests fail and its lease closes.
    machService_->stop();
    service_->shutdown();
    const std::uint64_t now = clock_->now().nanoseconds;
    const std::uint64_t deadline = now > std::numeric_limits<std::uint64_t>::max() - shutdownWaitNanoseconds
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : now + shutdownWaitNanoseconds;
    terminationQueue_->async([weak = weak_from_this(), loop = loop_, deadline] {
        {
            auto runtime = weak.lock();
            if (!runtime) return;
            runtime->waitForCoreShutdown(ContinuousInstant{deadline});
        }
        // Only now: the main thread releases the runtime once the loop has stopped.
        loop->stop();
    });
}

// On the termination queue: polls the core every 5 ms until it has shut down (its
// last close drained) or 2 s have passed; then cancels the watchdog. The core's lock
// is never waited for past the deadline (a posting turn may hold it).
void VeltrinInputInjectorRuntime::waitForCoreShutdown(ContinuousInstant deadline) {
    for (;;) {
        const ContinuousInstant now = clock_->now();
        if (now >= deadline) break;
        const auto phase = core_->currentPhase(std::chrono::nanoseconds(deadline.nanoseconds - now.nanoseconds));
        if (phase && phase->kind() == InjectorServicePhase::Case::shutdown) break;
        ::usleep(shutdownPollMicroseconds);
    }
    watchdog_->cancel();
}

}  // namespace
}  // namespace veltrin

int main() {
    using namespace veltrin;
    // Xlib is used from several threads; its locks cover only displays opened after this.
    XInitThreads();
    // Before any thread exists: every thread inherits the blocked termination signals,
    // which the main run loop takes.
    InjectorMainRunLoop::blockTerminationSignals();
    // A lost display or peer connection is an error of that connection, never the end
    // of the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto loop = InjectorMainRunLoop::make();
    if (!loop) startFailure("The termination signals cannot be watched.");
    if (auto display = checkDisplay(); !display) startFailure(display.error());
    auto made = VeltrinInputInjectorRuntime::make(*loop);
    if (!made) startFailure(made.error());
    auto runtime = std::move(*made);
    if (!runtime->startService()) {
        runtime.reset();  // the listener removes its socket
        startFailure("The local service could not be published.");
    }
    if (!runtime->installTerminationHandlers()) {
        runtime.reset();
        startFailure("The termination signals cannot be watched.");
    }
    loop->run();
    runtime.reset();
    return 0;
}

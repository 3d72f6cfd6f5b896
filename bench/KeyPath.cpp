// The satellite's whole key path, one key at a time, keys 0-60 ms apart at random as a
// person types: the host's link end sends a reliable batch (key down and up) over
// loopback to the satellite's link end, with gaze reports and path pings running; the
// satellite hands the received batch to the injector's client on the link's own thread;
// the real helper program, started under a private Xvfb, posts it through XTest; an
// XInput2 observer stamps the key as the X server takes it. Between keys the floor is
// sampled: one TCP_NODELAY loopback hop, then one SOCK_SEQPACKET hop to a waiting thread.
// Counters (µs): p50/p90/p95/p99 of link (sent -> received), reply (received -> the helper's
// reply), x (received -> the X server has the key), whole (sent -> X) and floor, and the
// ratios of the whole to the floor at p50, p95 and p99. Wakes per key: the mean count of
// context switches of this process's threads (both link ends and the observer, the
// benchmark's own thread left out), the helper's and the X server's, from the key's
// send until 5 ms after the X server has it.
// Goal: whole p50 <= 2.5x the floor's p50 and p99 <= 3x the floor's p99.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/syscall.h>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "LinkBenchSupport.hpp"
#include "LoopbackSockets.hpp"
#include "InjectorProgramHarness.hpp"
#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"
#include "InputInjectionIPC/SerialQueueInjectorIPCTimeoutScheduler.hpp"
#include "InputInjectionIPC/InjectorSocketClientConnection.hpp"
#include "LeaseModel/ContinuousTimeSource.hpp"
#include "VeltrinRuntime/Input/InjectorClient.hpp"
#include "XvfbBenchmarkDisplay.hpp"
#include "XvfbServer.hpp"
#include "tests/PeerLink/LinkTestValues.hpp"
#include "tests/PeerLink/Support/LinkEndpointPair.hpp"

// Last: Xlib defines macros (Status, ...) that clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

// This program plays the application, so the helper it starts accepts it as its controller.
VELTRIN_EMBED_APP_IDENTITY();

namespace {

using namespace veltrin;
using namespace veltrin::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double micros(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// A stamp one thread sets and another waits for.
class Stamp {
public:
    void set() {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        at_ = now;
        cv_.notify_all();
    }
    std::optional<Clock::time_point> wait(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, bound, [&] { return at_.has_value(); });
        return std::exchange(at_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Clock::time_point> at_;
};

// Stamps every key press the X server takes, as seen by an XInput2 raw-event client.
class KeyObserver {
public:
    explicit KeyObserver(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        int event = 0, error = 0;
        if (display_ == nullptr || !XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        XSync(display_, False);
        if (::pipe(wake_) != 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~KeyObserver() {
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
            ::close(wake_[0]);
            ::close(wake_[1]);
        }
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool watching() const { return thread_.joinable(); }
    Stamp pressed;

private:
    void run() {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode_ &&
                    event.xcookie.evtype == XI_RawKeyPress) {
                    pressed.set();
                }
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
        }
    }

    Display* display_;
    int opcode_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// The floor: a byte over a TCP_NODELAY loopback connection to a thread blocked reading it,
// which passes it over a SOCK_SEQPACKET pair to a second thread blocked reading that.
class Floor {
public:
    Floor() {
        auto tcp = bench::loopbackTcpPair();
        if (!tcp) return;
        sender_ = std::move(tcp->first);
        receiver_ = std::move(tcp->second);
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, local_) != 0) return;
        relay_ = std::thread([this] {
            char byte;
            while (::read(receiver_.get(), &byte, 1) == 1 && byte != 'q') (void)!::write(local_[0], &byte, 1);
            ::shutdown(local_[0], SHUT_RDWR);
        });
        sink_ = std::thread([this] {
            char byte;
            while (::read(local_[1], &byte, 1) == 1) arrived.set();
        });
    }
    ~Floor() {
        if (sender_.get() >= 0) (void)!::write(sender_.get(), "q", 1);
        if (relay_.joinable()) relay_.join();
        if (sink_.joinable()) sink_.join();
        for (int fd : local_) {
            if (fd >= 0) ::close(fd);
        }
    }
    std::optional<double> sample() {
        const auto start = Clock::now();
        if (::write(sender_.get(), "k", 1) != 1) return std::nullopt;
        const auto at = arrived.wait(2s);
        if (!at) return std::nullopt;
        return micros(start, *at);
    }

private:
    FileDescriptor sender_{-1};
    FileDescriptor receiver_{-1};
    int local_[2] = {-1, -1};
    std::thread relay_;
    std::thread sink_;
    Stamp arrived;
};

// Context switches (voluntary and not) of every thread of `pid` but `skippedThread`.
std::uint64_t contextSwitches(pid_t pid, pid_t skippedThread = -1) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return 0;
    std::uint64_t total = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == skippedThread) continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            const auto colon = line.find(':');
            if (line.find("ctxt_switches:") != std::string::npos) total += std::strtoull(&line[colon + 1], nullptr, 10);
        }
    }
    ::closedir(folder);
    return total;
}

std::shared_ptr<InjectorIPCClient> transportTo(const std::string& socketPath) {
    const SystemInjectorTeamIdentifierProvider ownTeam;
    const ExactInjectorCodeSigningRequirementBuilder builder;
    auto policy = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, ownTeam, builder);
    if (!policy) return nullptr;
    return InjectorIPCClient::make(*policy, std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                                   std::make_shared<InjectorSocketClientConnectionFactory>(
                                       socketPath, std::make_shared<LocalInjectorPeerRequirementChecker>()),
                                   std::make_shared<SerialQueueInjectorIPCTimeoutScheduler>(), 15.0);
}

template <typename Start>
InjectorClientResult await(Start start) {
    std::promise<InjectorClientResult> promise;
    auto future = promise.get_future();
    start([&](InjectorClientResult r) { promise.set_value(std::move(r)); });
    return future.get();
}

// The application's injector client, connected to the helper once its start-up sweep is
// done (the helper may not be listening yet, or still be letting a previous controller go).
std::shared_ptr<InjectorClient> connectedClient(const std::string& socketPath) {
    const auto deadline = Clock::now() + 20s;
    for (;;) {
        auto transport = transportTo(socketPath);
        if (!transport) return nullptr;
        auto client = InjectorClient::make(transport, std::make_shared<MachContinuousTimeSource>());
        if (await([&](auto done) { client->connect(done); })) return client;
        client->disconnect();
        if (Clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(20ms);
    }
}

ContinuousInstant expiresIn(std::chrono::milliseconds ahead) {
    return {MachContinuousTimeSource().now().nanoseconds + static_cast<std::uint64_t>(ahead.count()) * 1'000'000};
}

void BM_SatelliteKeyPath(benchmark::State& state) {
    const auto& displayName = testing_x11::benchmarkDisplay(state);
    if (!displayName) return;
    const std::string display = *displayName;
    testing_program::RuntimeRoot runtime;
    testing_program::InjectorProcess helper(VELTRIN_INJECTOR_PROGRAM, display, runtime.userFolder());
    auto client = connectedClient(runtime.socketPath());
    LinkedPair pair;
    KeyObserver observer(display);
    Floor floor;
    if (!client || !pair.session || !observer.watching()) {
        state.SkipWithError("the helper, the link or the X observer did not come up");
        return;
    }
    if (!await([&](auto done) { client->bindControllerSession(*pair.session, done); })) {
        state.SkipWithError("the helper refused the controller session");
        return;
    }

    // The satellite's link thread hands each received batch straight to the client.
    Stamp received, replied;
    std::atomic<bool> failed{false};
    pair.satellite.dialer->setOnReliableInputControl([&](const ReliableInputControl& control, double) {
        received.set();
        const auto* batch = std::get_if<ReliableEventBatch>(&control.value);
        if (batch == nullptr) return;
        client->sendReliableBatch(batch->events(), [&](InjectorClientResult r) {
            if (!r) failed = true;
            replied.set();
        });
    });

    const auto key = InputKeyCode::make(0).value();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gapMicros(0, 60000);
    std::vector<double> link, reply, x, whole, floors;
    std::uint64_t generation = 0;
    const pid_t self = ::getpid(), benchThread = static_cast<pid_t>(::syscall(SYS_gettid));
    const pid_t xServer = testing_x11::XvfbServer::shared().pid();
    std::uint64_t ownWakes = 0, helperWakes = 0, xWakes = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(gapMicros(random)));
        if (auto sample = floor.sample()) floors.push_back(*sample);
        // The lease is renewed (a higher generation) before each key; reliable
        // sequence numbers run on across generations.
        const LeaseFenceIdentity fence{*pair.session, testvalues::epoch(1), testvalues::generation(++generation)};
        if (!await([&](auto done) { client->arm(fence, expiresIn(750ms), done); })) {
            state.SkipWithError("the helper did not arm the lease");
            return;
        }
        const KeyInput input{key, InputFlags{}, false};
        const auto batch = ReliableInputControl::batch(testvalues::must(ReliableEventBatch::make(
            {TaggedInputEvent{fence, testvalues::reliable(2 * generation - 1), InputStateVersion(2 * generation - 1),
                              InputEvent::keyDown(input)},
             TaggedInputEvent{fence, testvalues::reliable(2 * generation), InputStateVersion(2 * generation),
                              InputEvent::keyUp(input)}})));
        const auto ownBefore = contextSwitches(self, benchThread);
        const auto helperBefore = contextSwitches(helper.pid()), xBefore = contextSwitches(xServer);
        const auto start = Clock::now();
        pair.host.listener->sendReliableInput(batch, {});
        // The X server's key first: the stamps set on the key's way then find no waiter to wake.
        const auto pressedAt = observer.pressed.wait(5s);
        const auto receivedAt = received.wait(5s);
        const auto repliedAt = replied.wait(5s);
        if (!receivedAt || !repliedAt || !pressedAt || failed) {
            state.SkipWithError("a key did not reach the X server");
            return;
        }
        std::this_thread::sleep_for(5ms);
        ownWakes += contextSwitches(self, benchThread) - ownBefore;
        helperWakes += contextSwitches(helper.pid()) - helperBefore;
        xWakes += contextSwitches(xServer) - xBefore;
        link.push_back(micros(start, *receivedAt));
        reply.push_back(micros(*receivedAt, *repliedAt));
        x.push_back(micros(*receivedAt, *pressedAt));
        whole.push_back(micros(start, *pressedAt));
    }
    pair.satellite.dialer->setOnReliableInputControl([](const ReliableInputControl&, double) {});
    auto counters = [&](const char* name, const std::vector<double>& samples) {
        state.counters[std::string(name) + "_p50"] = percentile(samples, 0.50);
        state.counters[std::string(name) + "_p90"] = percentile(samples, 0.90);
        state.counters[std::string(name) + "_p95"] = percentile(samples, 0.95);
        state.counters[std::string(name) + "_p99"] = percentile(samples, 0.99);
    };
    counters("link", link);
    counters("reply", reply);
    counters("x", x);
    counters("whole", whole);
    counters("floor", floors);
    if (percentile(floors, 0.5) > 0) {
        state.counters["ratio_p50"] = percentile(whole, 0.50) / percentile(floors, 0.50);
        state.counters["ratio_p95"] = percentile(whole, 0.95) / percentile(floors, 0.95);
        state.counters["ratio_p99"] = percentile(whole, 0.99) / percentile(floors, 0.99);
    }
    if (!whole.empty()) {
        const double keys = static_cast<double>(whole.size());
        state.counters["wakes_own"] = static_cast<double>(ownWakes) / keys;
        state.counters["wakes_helper"] = static_cast<double>(helperWakes) / keys;
        state.counters["wakes_x"] = static_cast<double>(xWakes) / keys;
    }
}
BENCHMARK(BM_SatelliteKeyPath)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

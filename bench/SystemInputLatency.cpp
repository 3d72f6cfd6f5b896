// The person's input from key press (or pointer motion) sent into an X server until another
// client sees it: the loopback floor, from one Xvfb to itself, which every path between two
// computers pays twice (capture on the host's server, posting on the satellite's).
// Each iteration is one event; the p50 / p95 / p99 of the run are printed and kept as counters.
// The bare relay is the shape of the path between the two computers with none of our work in
// it: a thread holding the first server's keyboard grab reads each key and writes two bytes to
// a TCP_NODELAY loopback socket, a second thread passes them through a SOCK_SEQPACKET pair, a
// third posts them to a second server through XTest. It wakes as many threads in a row as a key
// to the satellite does, so its ratio to the floor (measured in the same run) is what this
// machine's scheduling alone costs that path.
// VELTRIN_SYSTEM_BENCH_EVENTS sets the events per run (default 500; the smoke run uses fewer).
// The system test measures the path between the two computers of its rig in the same way.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LoopbackSockets.hpp"
#include "System/InputLatency.hpp"
#include "Toolkit/FileDescriptor.hpp"
#include "XvfbServer.hpp"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace veltrin::testing_system;
using veltrin::FileDescriptor;
using namespace std::chrono_literals;

int eventsPerRun() {
    const char* text = std::getenv("VELTRIN_SYSTEM_BENCH_EVENTS");
    const int events = text != nullptr ? std::atoi(text) : 0;
    return events > 0 ? events : 500;
}

void report(benchmark::State& state, const std::string& path, const std::vector<double>& latencies) {
    const LatencySummary summary = summarize(latencies);
    state.counters["p50_ms"] = summary.p50;
    state.counters["p95_ms"] = summary.p95;
    state.counters["p99_ms"] = summary.p99;
    std::fputs(latencyTable({{path, summary}}).c_str(), stderr);
}

template <bool keys>
void loopback(benchmark::State& state) {
    auto& server = veltrin::testing_x11::XvfbServer::shared();
    if (!server.displayName()) {
        if (veltrin::testing_x11::XvfbServer::required()) {
            std::fprintf(stderr, "no X server, and CI is set: %s\n", server.unavailableReason().c_str());
            std::exit(1);
        }
        state.SkipWithError(("no X server: " + server.unavailableReason()).c_str());
        return;
    }
    PersonInput person(*server.displayName());
    InputObserver observer(*server.displayName());
    if (!person.ready() || !observer.ready()) {
        state.SkipWithError("the server has no Xvfb devices or XInput2");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto one = keys ? keyLatencies(person, observer, 1, 38, 2s) : motionLatencies(person, observer, 1, 2s);
        if (!one) {
            state.SkipWithError(one.error().c_str());
            return;
        }
        latencies.push_back(one->front());
    }
    report(state, keys ? "key press, one X server to itself" : "pointer motion, one X server to itself", latencies);
}

// The three relay threads between two servers, running until destroyed.
class BareRelay {
public:
    BareRelay(const std::string& from, const std::string& to)
        : grabbing_(XOpenDisplay(from.c_str())), posting_(XOpenDisplay(to.c_str())) {
        std::array<int, 2> stop{-1, -1};
        std::array<int, 2> packets{-1, -1};
        if (grabbing_ == nullptr || posting_ == nullptr || ::pipe(stop.data()) != 0) return;
        stopRead_ = FileDescriptor(stop[0]);
        stopWrite_ = FileDescriptor(stop[1]);
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, packets.data()) != 0) return;
        packetSend_ = FileDescriptor(packets[0]);
        packetReceive_ = FileDescriptor(packets[1]);
        auto tcp = veltrin::bench::loopbackTcpPair();
        if (!tcp) return;
        tcpSend_ = std::move(tcp->first);
        tcpReceive_ = std::move(tcp->second);
        if (XGrabKeyboard(grabbing_, DefaultRootWindow(grabbing_), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime) != GrabSuccess) {
            return;
        }
        XSync(grabbing_, False);
        threads_.emplace_back([this] { grabLoop(); });
        threads_.emplace_back([this] { forward(tcpReceive_.get(), packetSend_.get()); });
        threads_.emplace_back([this] { postLoop(); });
        ready_ = true;
    }
    ~BareRelay() {
        if (stopWrite_.get() >= 0) (void)::write(stopWrite_.get(), "x", 1);
        ::shutdown(tcpSend_.get(), SHUT_RDWR);
        ::shutdown(packetSend_.get(), SHUT_RDWR);
        for (auto& thread : threads_) thread.join();
        if (grabbing_ != nullptr) XCloseDisplay(grabbing_);
        if (posting_ != nullptr) XCloseDisplay(posting_);
    }
    BareRelay(const BareRelay&) = delete;
    BareRelay& operator=(const BareRelay&) = delete;

    bool ready() const { return ready_; }

private:
    void grabLoop() {
        std::array<pollfd, 2> waits{pollfd{ConnectionNumber(grabbing_), POLLIN, 0}, pollfd{stopRead_.get(), POLLIN, 0}};
        for (;;) {
            while (XPending(grabbing_) > 0) {
                XEvent event;
                XNextEvent(grabbing_, &event);
                if (event.type != KeyPress && event.type != KeyRelease) continue;
                const std::array<unsigned char, 2> key{static_cast<unsigned char>(event.xkey.keycode),
                                                        static_cast<unsigned char>(event.type == KeyPress)};
                if (::send(tcpSend_.get(), key.data(), key.size(), MSG_NOSIGNAL) != 2) return;
            }
            if (::poll(waits.data(), waits.size(), -1) < 0 || (waits[1].revents & POLLIN) != 0) return;
        }
    }
    static void forward(int from, int to) {
        std::array<unsigned char, 2> key{};
        while (::recv(from, key.data(), key.size(), MSG_WAITALL) == 2) {
            if (::send(to, key.data(), key.size(), MSG_NOSIGNAL) != 2) return;
        }
    }
    void postLoop() {
        std::array<unsigned char, 2> key{};
        while (::recv(packetReceive_.get(), key.data(), key.size(), 0) == 2) {
            XTestFakeKeyEvent(posting_, key[0], key[1] != 0 ? True : False, CurrentTime);
            XFlush(posting_);
        }
    }

    Display* grabbing_;
    Display* posting_;
    FileDescriptor stopRead_{-1};
    FileDescriptor stopWrite_{-1};
    FileDescriptor tcpSend_{-1};
    FileDescriptor tcpReceive_{-1};
    FileDescriptor packetSend_{-1};
    FileDescriptor packetReceive_{-1};
    std::vector<std::thread> threads_;
    bool ready_ = false;
};

void BM_BareRelayKeyPress(benchmark::State& state) {
    auto& first = veltrin::testing_x11::XvfbServer::shared();
    veltrin::testing_x11::XvfbServer second;
    for (const auto* server : {&first, &second}) {
        if (server->displayName()) continue;
        if (veltrin::testing_x11::XvfbServer::required()) {
            std::fprintf(stderr, "no X server, and CI is set: %s\n", server->unavailableReason().c_str());
            std::exit(1);
        }
        state.SkipWithError(("no X server: " + server->unavailableReason()).c_str());
        return;
    }
    PersonInput person(*first.displayName());
    InputObserver there(*second.displayName());
    PersonInput floorPerson(*second.displayName());
    BareRelay relay(*first.displayName(), *second.displayName());
    if (!person.ready() || !there.ready() || !floorPerson.ready() || !relay.ready()) {
        state.SkipWithError("the servers have no Xvfb devices or XInput2, or the relay could not start");
        return;
    }
    const auto floor = keyLatencies(floorPerson, there, eventsPerRun(), 38, 2s);
    if (!floor) {
        state.SkipWithError(floor.error().c_str());
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto one = keyLatencies(person, there, 1, 38, 2s);
        if (!one) {
            state.SkipWithError(one.error().c_str());
            return;
        }
        latencies.push_back(one->front());
    }
    const LatencySummary floorSummary = summarize(*floor);
    const LatencySummary relaySummary = summarize(latencies);
    state.counters["floor_p50_ms"] = floorSummary.p50;
    state.counters["ratio_p50"] = floorSummary.p50 > 0 ? relaySummary.p50 / floorSummary.p50 : 0.0;
    report(state, "key press, bare relay between two X servers", latencies);
    std::fputs(latencyTable({{"key press, the second X server to itself", floorSummary}}).c_str(), stderr);
}

void BM_LoopbackKeyPress(benchmark::State& state) { loopback<true>(state); }
void BM_LoopbackPointerMotion(benchmark::State& state) { loopback<false>(state); }

}  // namespace

BENCHMARK(BM_LoopbackKeyPress)->Iterations(eventsPerRun())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackPointerMotion)->Iterations(eventsPerRun())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRelayKeyPress)->Iterations(eventsPerRun())->Unit(benchmark::kMillisecond);

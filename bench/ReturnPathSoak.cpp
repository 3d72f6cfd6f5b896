// Every way input comes back to the host, driven again and again on a private Xvfb through
// the real X11 tap, the hot path and its router, with random keys and buttons held at the
// moment of the fault: a panic chord, a link cut while the other computer has input, a
// session ending, an undecodable captured event and a stalled tap callback (the dead-man).
// Each run then checks that nothing is left held on the host's core keyboard and pointer, and
// times how long until a key the person types reaches a host window. Per path: runs, held
// (keys and buttons left down), lost (runs whose fault could not be set up or whose typed key
// never arrived within 10 s) and p50/p95/max in milliseconds of the others; the program ends
// with a failure when anything was held or lost. Runs per path: VELTRIN_RETURN_SOAK_RUNS (100).
//
// The control plane's orders (return, settlement) are given here as soon as the router allows
// them, as the plane gives them once the person has let go, so the times leave out the plane's
// own deadlines. The helper, the lease across two computers and the screen lock need the
// two-computer rig and are not driven here.
#include <benchmark/benchmark.h>

// Before any header that includes Xlib, whose macros would break it.
#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/X11Host/LiveCGEventHIDStateReader.hpp"
#include "Platform/X11Host/LiveCGEventTapBackend.hpp"
#include "X11TapFixture.hpp"
#include "XvfbBenchmarkDisplay.hpp"
#include "XvfbServer.hpp"

namespace {

using namespace veltrin;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// X keycodes (Linux input code + 8).
constexpr unsigned xEscape = 9, xControlLeft = 37, xAltLeft = 64, xSuperLeft = 133, xKeyB = 56;
constexpr unsigned letterKeys[] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 38, 39, 40, 41, 42, 43, 44, 45, 46, 52, 53, 54, 55, 57, 58};
constexpr auto stall = 1500ms;  // longer than the dead-man's second

int runsPerPath() {
    const char* text = std::getenv("VELTRIN_RETURN_SOAK_RUNS");
    const int runs = text ? std::atoi(text) : 100;
    return runs > 0 ? runs : 100;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A client of the host with a key listener on the root window, where every master device's
// keys arrive when nothing grabs them (the person's own, or the tap's posted again).
class HostWindow {
public:
    explicit HostWindow(const std::string& displayName) : connection_(X11Connection::open(displayName)) {
        if (!connection_) return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
        XISelectEvents(display(), DefaultRootWindow(display()), &mask, 1);
        ready_ = connection_->sync();
    }
    bool ready() const { return ready_; }
    Display* display() const { return connection_->display(); }

    void drain() {
        while (XPending(display()) > 0) {
            XEvent event;
            XNextEvent(display(), &event);
            if (event.type == GenericEvent && XGetEventData(display(), &event.xcookie)) XFreeEventData(display(), &event.xcookie);
        }
    }
    // Whether a press of `keycode` arrives within `limit`.
    bool pressArrives(unsigned keycode, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            while (XPending(display()) > 0) {
                XEvent event;
                XNextEvent(display(), &event);
                if (event.type != GenericEvent || !XGetEventData(display(), &event.xcookie)) continue;
                bool found = false;
                if (event.xcookie.evtype == XI_KeyPress) {
                    found = static_cast<const XIDeviceEvent*>(event.xcookie.data)->detail == static_cast<int>(keycode);
                }
                XFreeEventData(display(), &event.xcookie);
                if (found) return true;
            }
            std::this_thread::sleep_for(200us);
        }
        return false;
    }
    // Keys and buttons the host's core devices and the person's own master hold, as any
    // program on the host sees them: the person's input reaches the host through its own
    // master while nothing grabs it, and what the tap posts again through the core devices.
    int heldOnCore(int personMasterPointer) {
        int held = 0;
        for (const int master : {coreMaster, personMasterPointer}) {
            XISetClientPointer(display(), None, master);
            char keys[32] = {};
            XQueryKeymap(display(), keys);
            for (unsigned code = 8; code < 256; ++code) held += (keys[code / 8] >> (code % 8)) & 1;
            Window root = 0, child = 0;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned mask = 0;
            XQueryPointer(display(), DefaultRootWindow(display()), &root, &child, &rootX, &rootY, &x, &y, &mask);
            for (unsigned button : {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask}) {
                held += (mask & button) ? 1 : 0;
            }
        }
        XISetClientPointer(display(), None, coreMaster);
        return held;
    }

private:
    std::unique_ptr<X11Connection> connection_;
    bool ready_ = false;
    static constexpr int coreMaster = 2;  // the server's core pointer
};

// A link to the other computer that takes everything at once, or, once armed, holds the next
// send the tap's callback makes (it hands its items over on its own thread) as long as told.
struct SoakLink {
    std::atomic<bool> stallNext{false};
    std::atomic<Clock::rep> stallBegan{0};
    const std::thread::id soakThread = std::this_thread::get_id();
    RuntimeInputHotPath::HostSender hostSender() {
        return [this](const ReliableInputControl&, RuntimeInputHotPath::SendCompletion done) {
            if (std::this_thread::get_id() != soakThread && stallNext.exchange(false)) {
                stallBegan.store(Clock::now().time_since_epoch().count());
                std::this_thread::sleep_for(stall);
            }
            done(true);
        };
    }
    static RuntimeInputHotPath::MotionSender motionSender() {
        return [](const MotionSnapshot&, RuntimeInputHotPath::SendCompletion done) { done(true); };
    }
    static RuntimeInputHotPath::MotionFenceSetter fenceSetter() {
        return [](const std::optional<LeaseFenceIdentity>&, RuntimeInputHotPath::SendCompletion done) { done(true); };
    }
};

struct Results {
    int runs = 0;
    std::vector<double> millis;
    int held = 0;
    int lost = 0;  // runs whose fault could not be set up or whose typed key never reached the host

    double at(std::size_t percent) const {
        return millis.empty() ? -1.0 : millis[std::min(millis.size() - 1, millis.size() * percent / 100)];
    }
    void report(benchmark::State& state) {
        std::sort(millis.begin(), millis.end());
        state.counters["runs"] = runs;
        state.counters["held"] = held;
        state.counters["lost"] = lost;
        state.counters["p50_ms"] = at(50);
        state.counters["p95_ms"] = at(95);
        state.counters["max_ms"] = millis.empty() ? -1.0 : millis.back();
    }
};

// Every path's results, in the order they ran, for the table and the exit status.
std::vector<std::pair<std::string, Results>>& allResults() {
    static std::vector<std::pair<std::string, Results>> results;
    return results;
}

// One host with the real tap on the benchmark's Xvfb, and the person at its stand-in devices.
class Soak {
public:
    explicit Soak(const std::string& displayName)
        : displayName_(displayName), person_(displayName), window_(displayName), random_(20261214) {
        backend_ = std::make_shared<LiveCGEventTapBackend>(
            LiveCGEventTapOptions{displayName, &testing_x11::X11TapFixture::isPhysical});
        router_ = std::make_shared<HostInputRouter>(1, PanicShortcut::recommended());
        hotPath_ = RuntimeInputHotPath::make(
            {router_, nullptr, backend_,
             std::make_shared<LiveCGEventHIDStateReader>(displayName, &testing_x11::X11TapFixture::isPhysical), clock_,
             {}});
        hotPath_->setHandlers(
            [this](const RuntimeInputHotPathFailure& failure) {
                if (const auto* tap = std::get_if<RuntimeInputHotPathFailure::EventTap>(&failure.value)) {
                    tapEmergencies_.fetch_add(1);
                    if (tap->reason == CGEventTapEmergencyReason::disabledByTimeout) deadManReports_.fetch_add(1);
                }
                if (failure.kind() == RuntimeInputHotPathFailure::Case::panic) panics_.fetch_add(1);
            },
            {}, {});
    }
    ~Soak() {
        hotPath_->deactivate(std::nullopt);
        waitForRunsToEnd();
    }
    bool ready() const { return person_.ready() && window_.ready(); }

    // A new host session whose tap runs and whose ledger vouches for a neutral host.
    bool openSession() {
        SessionID::Storage bytes{};
        const auto number = ++sessions_;
        for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
        bytes[15] = 0x5a;
        session_ = SessionID(bytes);
        const auto context = LinkSessionContext::make(
            *session_, PeerRole::host, *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
            LinkCapabilities::supportedMask);
        hotPath_->activate(*context, link_.hostSender(), SoakLink::motionSender(), SoakLink::fenceSetter());
        return waitUntil([&] { return tapPasses() && router_->safetyProjection().ledgerNeutral; });
    }
    void closeSession() { hotPath_->deactivate(session_); }

    // Input goes to the other computer under a fresh lease.
    bool route() {
        const auto generation = router_->state().resourceGeneration() + 1;
        fence_ = LeaseFenceIdentity{*session_, *EpochID::make(++epochs_), *LeaseGeneration::make(1)};
        const auto permit = makePermit(HostRouteAuthorityState::routeSatellite, generation);
        hotPath_->applyHostRouteIntent(HostInputRouteIntent::installInitial(permit), clock_->now(),
                                       [](const HostInputRouteIntent&, bool) {});
        return waitUntil([&] { return router_->state().kind() == HostRouteState::Case::remote; });
    }
    // The return the control plane orders when the link goes or the tap fails.
    bool beginReturn() {
        const auto generation = router_->state().resourceGeneration() + 1;
        auto answer = std::make_shared<std::atomic<int>>(0);  // 1 accepted, 2 refused
        const auto intent = HostInputRouteIntent::beginReturnQuarantine(
            makePermit(HostRouteAuthorityState::quarantineReturn, generation));
        hotPath_->applyHostRouteIntent(intent, clock_->now(), [answer](const HostInputRouteIntent&, bool accepted) {
            answer->store(accepted ? 1 : 2);
        });
        return waitUntil([&] { return answer->load() != 0; }) && answer->load() == 1;
    }
    // The settlement the control plane gives once the router can take it: true once input is
    // the host's.
    bool trySettle(std::optional<LeaseFenceIdentity> fence, HostReturnSettlementBasis basis) {
        const auto state = router_->state();
        if (state.kind() == HostRouteState::Case::hostLocal) return true;
        if (!router_->safetyProjection().quarantineNeutral) return false;
        const auto generation = state.resourceGeneration();
        hotPath_->applyHostRouteIntent(HostInputRouteIntent::settleHost(generation + 1, {generation, fence, basis}),
                                       clock_->now(), [](const HostInputRouteIntent&, bool) {});
        return router_->state().kind() == HostRouteState::Case::hostLocal;
    }
    bool settle(std::optional<LeaseFenceIdentity> fence, HostReturnSettlementBasis basis) {
        return waitUntil([&] { return trySettle(fence, basis); }, 10000ms);
    }

    // The person holds up to three letters and up to two buttons, at random.
    void holdRandomly() {
        held_.clear();
        heldButtons_.clear();
        const int keys = std::uniform_int_distribution(0, 3)(random_);
        for (int i = 0; i < keys; ++i) {
            const unsigned key = letterKeys[std::uniform_int_distribution<std::size_t>(0, std::size(letterKeys) - 1)(random_)];
            if (std::find(held_.begin(), held_.end(), key) != held_.end()) continue;
            held_.push_back(key);
            person_.key(key, true);
        }
        const int buttons = std::uniform_int_distribution(0, 2)(random_);
        for (int i = 0; i < buttons; ++i) {
            const unsigned button = std::uniform_int_distribution(1, 3)(random_);
            if (std::find(heldButtons_.begin(), heldButtons_.end(), button) != heldButtons_.end()) continue;
            heldButtons_.push_back(button);
            person_.button(button, true);
        }
        person_.sync();
    }
    void releaseAll() {
        for (const unsigned key : held_) person_.key(key, false);
        for (const unsigned button : heldButtons_) person_.button(button, false);
        held_.clear();
        heldButtons_.clear();
        person_.sync();
    }
    void chord(bool down) {
        for (const unsigned key : {xControlLeft, xAltLeft, xSuperLeft, xEscape}) person_.key(key, down);
        person_.sync();
    }

    // The person types B until it reaches a host window; the time since `from`, if it does.
    // `meanwhile` runs before each key: the control plane's part while the person types.
    std::optional<double> typedKeyArrives(Clock::time_point from, const std::function<void()>& meanwhile = {}) {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            if (meanwhile) meanwhile();
            person_.key(xKeyB, true);
            person_.key(xKeyB, false);
            person_.sync();
            if (window_.pressArrives(xKeyB, 5ms)) {
                return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
            }
        }
        return std::nullopt;
    }
    // Once the person has let go: what the host's core devices still hold, after a moment for
    // the last events to land.
    int heldAfterRelease() {
        int held = 0;
        waitUntil([&] { return (held = window_.heldOnCore(person_.masterPointer())) == 0; }, 500ms);
        return held;
    }

    void deliverUndecodable() {
        CapturedEventRecord record{};
        record.type = 5;  // a pointer move
        record.sourceStateID = 1;
        record.deltaX = 200000;
        hotPath_->eventTapSource()->deliverForTesting(record.type, record);
    }
    void stallNextSend() {
        link_.stallBegan.store(0);
        link_.stallNext.store(true);
    }
    // When the armed stall began in the tap's callback, if it did; disarms it either way.
    std::optional<Clock::time_point> stallBegan() {
        link_.stallNext.store(false);
        const auto began = link_.stallBegan.load();
        if (began == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(began));
    }
    int deadManReports() const { return deadManReports_.load(); }
    // Until the hot path has reported a panic since `before` reports.
    bool panicReported(int before) {
        return waitUntil([&] { return panics_.load() > before; }, 5000ms);
    }
    int panics() const { return panics_.load(); }
    // Until the tap has reported an emergency since `before` emergencies.
    bool tapEmergencyReported(int before) {
        return waitUntil([&] { return tapEmergencies_.load() > before; }, 5000ms);
    }
    int tapEmergencies() const { return tapEmergencies_.load(); }
    // Until every event the person gave has been decided and taken by the link.
    bool routedAll() {
        std::this_thread::sleep_for(30ms);
        return waitUntil([&] { return router_->safetyProjection().callbackQueueCount == 0; });
    }
    void cutLink() { hotPath_->reliablePathClosed(*session_); }
    const std::optional<LeaseFenceIdentity>& fence() const { return fence_; }
    HostWindow& window() { return window_; }
    void typeOneKey() {
        person_.key(xKeyB, true);
        person_.key(xKeyB, false);
        person_.sync();
    }

private:
    bool tapPasses() const { return session_ && hotPath_->hostTapIsRunning(*session_); }
    HostRoutePermit makePermit(HostRouteAuthorityState authority, std::uint64_t generation) const {
        const ContinuousInstant expires{clock_->now().nanoseconds + 60'000'000'000ULL};
        const auto proof = MotionRouteProof::make(fence_->sessionID, 1, 1, 1, expires, generation);
        return *HostRoutePermit::make(*fence_, expires, authority, *proof, generation);
    }
    void waitForRunsToEnd() {
        const auto generation = hotPath_->eventTapSource()->generation();
        waitUntil([&] { return !backend_->clientResourceForTesting(generation); }, 10000ms);
    }

    std::string displayName_;
    testing_x11::X11TapFixture person_;
    HostWindow window_;
    std::mt19937 random_;
    std::shared_ptr<MachContinuousTimeSource> clock_ = std::make_shared<MachContinuousTimeSource>();
    std::shared_ptr<LiveCGEventTapBackend> backend_;
    std::shared_ptr<HostInputRouter> router_;
    std::shared_ptr<RuntimeInputHotPath> hotPath_;
    SoakLink link_;
    std::optional<SessionID> session_;
    std::optional<LeaseFenceIdentity> fence_;
    std::uint64_t sessions_ = 0;
    std::uint64_t epochs_ = 0;
    std::vector<unsigned> held_;
    std::vector<unsigned> heldButtons_;
    std::atomic<int> tapEmergencies_{0};
    std::atomic<int> deadManReports_{0};
    std::atomic<int> panics_{0};
};

// One path: the fault, on a soak with an open session, up to the person's typed key reaching
// a host window; the milliseconds that took, counted from the fault (or from the release the
// path must wait for), or nothing when the fault could not be set up or the key never came.
using Fault = std::function<std::optional<double>(Soak&)>;

void soakPath(benchmark::State& state, const std::string& name, const Fault& fault) {
    const auto& display = testing_x11::benchmarkDisplay(state);
    if (!display) return;
    Soak soak(*display);
    auto& results = allResults().emplace_back(name, Results{}).second;
    if (!soak.ready()) {
        results.lost = 1;
        return state.SkipWithError("no stand-in devices");
    }
    for (auto _ : state) {
        ++results.runs;
        if (!soak.openSession()) {
            ++results.lost;
            return state.SkipWithError("the session's tap did not start");
        }
        soak.window().drain();
        const auto took = fault(soak);
        soak.releaseAll();
        if (took) {
            results.millis.push_back(*took);
        } else {
            ++results.lost;
        }
        // What the host still holds with the session open, and once it has ended.
        results.held += soak.heldAfterRelease();
        soak.closeSession();
        results.held += soak.heldAfterRelease();
    }
    results.report(state);
}

// Host input stays on the host; the person presses the panic chord over whatever they hold.
// The tap decides the chord on its own thread: the settlement follows the panic's report, as
// the control plane's does.
std::optional<double> panicChord(Soak& soak) {
    const int before = soak.panics();
    soak.holdRandomly();
    soak.chord(true);
    soak.releaseAll();
    soak.chord(false);
    const auto released = Clock::now();
    if (!soak.panicReported(before)) return std::nullopt;
    if (!soak.settle(std::nullopt, HostReturnSettlementBasis::noRemoteAuthority)) return std::nullopt;
    return soak.typedKeyArrives(released);
}

// The other computer has input and the link goes with keys held: the host returns input and
// the reliable path closes; settled at the failback deadline once the person lets go.
std::optional<double> linkCut(Soak& soak) {
    if (!soak.route()) return std::nullopt;
    soak.holdRandomly();
    if (!soak.routedAll()) return std::nullopt;
    const auto cut = Clock::now();
    if (!soak.beginReturn()) return std::nullopt;
    soak.cutLink();
    soak.releaseAll();
    if (!soak.settle(soak.fence(), HostReturnSettlementBasis::failbackDeadline)) return std::nullopt;
    return soak.typedKeyArrives(cut);
}

// The other computer has input and the host takes it back within the session (a lease that
// lapses, the person looking back): quarantine until the person lets go, then settled.
std::optional<double> returnInSession(Soak& soak) {
    if (!soak.route()) return std::nullopt;
    soak.holdRandomly();
    const auto returned = Clock::now();
    if (!soak.beginReturn()) return std::nullopt;
    soak.releaseAll();
    if (!soak.settle(soak.fence(), HostReturnSettlementBasis::failbackDeadline)) return std::nullopt;
    return soak.typedKeyArrives(returned);
}

// Host input passes through the tap when an event it cannot decode arrives.
std::optional<double> undecodableEvent(Soak& soak) {
    soak.holdRandomly();
    const auto fault = Clock::now();
    soak.deliverUndecodable();
    soak.releaseAll();
    return soak.typedKeyArrives(fault);
}

// The other computer has input and the link send of a typed key stalls the tap's callback
// past the dead-man; on the tap's report the host returns input, and the person lets go and
// types on while the return settles. Timed from the stall's start; a run whose stall did not
// land in the callback, or whose report was not the dead-man's, is lost.
std::optional<double> deadManStall(Soak& soak) {
    if (!soak.route()) return std::nullopt;
    soak.holdRandomly();
    if (!soak.routedAll()) return std::nullopt;
    const int before = soak.tapEmergencies();
    const int deadManBefore = soak.deadManReports();
    soak.stallNextSend();
    soak.typeOneKey();
    const bool reported = soak.tapEmergencyReported(before);
    const auto stalled = soak.stallBegan();
    if (!reported || !stalled || soak.deadManReports() == deadManBefore || !soak.beginReturn()) return std::nullopt;
    soak.releaseAll();
    const auto fence = soak.fence();
    const auto took = soak.typedKeyArrives(
        *stalled, [&] { soak.trySettle(fence, HostReturnSettlementBasis::failbackDeadline); });
    if (!soak.settle(fence, HostReturnSettlementBasis::failbackDeadline)) return std::nullopt;
    return took;
}

void registerPaths() {
    const int runs = runsPerPath();
    const std::vector<std::pair<const char*, Fault>> paths = {
        {"panicChord", panicChord},
        {"linkCut", linkCut},
        {"returnInSession", returnInSession},
        {"undecodableEvent", undecodableEvent},
        {"deadManStall", deadManStall},
    };
    for (const auto& [name, fault] : paths) {
        benchmark::RegisterBenchmark(name, [name = std::string(name), fault](benchmark::State& state) {
            soakPath(state, name, fault);
        })->Iterations(runs)->Unit(benchmark::kMillisecond);
    }
}

// The table of every path run; false when anything stayed held or was lost.
bool printTable() {
    bool clean = true;
    std::printf("\n| path | runs | held | lost | p50 ms | p95 ms | max ms |\n|---|---|---|---|---|---|---|\n");
    for (auto& [name, results] : allResults()) {
        std::sort(results.millis.begin(), results.millis.end());
        std::printf("| %s | %d | %d | %d | %.1f | %.1f | %.1f |\n", name.c_str(), results.runs, results.held,
                    results.lost, results.at(50), results.at(95), results.millis.empty() ? -1.0 : results.millis.back());
        clean = clean && results.held == 0 && results.lost == 0;
    }
    return clean;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerPaths();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (printTable()) return 0;
    std::fprintf(stderr, "keys or buttons stayed held, or input did not come back to the host\n");
    return 1;
}

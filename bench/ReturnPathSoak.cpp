// Every way input comes back to the host, driven again and again on a private Xvfb through the
// real X11 tap, the hot path and its router, ordered by the real control planes of both computers
// (joined on the soak's thread as the runtime joins them, so every return and settlement waits
// for the plane's own deadlines): the planes lease input to the other computer, the person holds
// random keys and buttons, and then a panic chord, a link cut, the other computer's helper dying,
// a lapsed lease (its acknowledgements stop), a screen lock, a tap callback stalled past the
// dead-man, or an undecodable captured event. The other computer has a private Xvfb of its own,
// where what the link carries is posted through the helper's sink while its helper is armed, and
// only under the armed lease's fence, as the helper admits it; in the path where that helper
// dies it is the helper program itself, fed by the application's own injector client, killed
// with SIGKILL.
// Each run then checks that nothing is left held on either server's core keyboard and pointer,
// and times how long until a key the person types reaches a host window, with the plane and the
// router both at home. Per path: runs, held on the host and on the other computer, lost (runs
// whose fault could not be set up or whose input never came home within its bound) and
// p50/p95/max in milliseconds against the path's goal; the program ends with a failure when
// anything was held or lost or a p95 missed its goal. Runs per path: VELTRIN_RETURN_SOAK_RUNS
// (100). A run's planes stop with it, lost or not. After a lost run input is taken back (a return
// settled at the failback deadline), and a fresh host and other computer are made when the router
// will not come home or either server still holds a key or button, so one bad run is counted once.
#include <benchmark/benchmark.h>

// Before any header that includes Xlib, whose macros would break it.
#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <future>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "HelperStandIn.hpp"
#include "InjectorProgramHarness.hpp"
#include "InputInjectionIPC/ExecutableIdentity.hpp"
#include "InputInjectionIPC/InjectorIPCClient.hpp"
#include "InputInjectionIPC/InjectorIPCPeerPolicy.hpp"
#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"
#include "InputInjectionIPC/InjectorSocketClientConnection.hpp"
#include "InputInjectionIPC/SerialQueueInjectorIPCTimeoutScheduler.hpp"
#include "LeaseModel/LeaseTiming.hpp"
#include "Platform/X11/X11HeldInputReleaser.hpp"
#include "Platform/X11Host/X11HeldInputStateReader.hpp"
#include "VeltrinRuntime/Input/InjectorClient.hpp"
#include "VeltrinRuntime/Input/InputControlPlane.hpp"
#include "Platform/X11Host/X11EventTapBackend.hpp"
#include "X11TapFixture.hpp"
#include "XvfbBenchmarkDisplay.hpp"
#include "XvfbServer.hpp"

// The soak plays the application towards the helper program: the helper accepts only a
// controller that carries the application's identity.
VELTRIN_EMBED_APP_IDENTITY();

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
    // master while nothing grabs it, and what the tap posts again through the core devices. A
    // server without a person's master of its own (the other computer's) counts its core only.
    int heldOnCore(int personMasterPointer = coreMaster) {
        int held = 0;
        const int masters[] = {coreMaster, personMasterPointer};
        for (const int master : std::span(masters, personMasterPointer == coreMaster ? 1 : 2)) {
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

// The other computer: a private Xvfb of its own, where its injector posts what the host routes
// to it through the helper's own sink (XTest, as the helper posts), while its plane has the helper
// armed, and only what carries the armed lease's fence, as the helper admits it
// (`HelperStandIn`). Beside it the application's ledger of what the helper holds down: a helper's
// close releases it through the sink; a killed helper leaves it held on the server until the
// application releases the ledger on a connection of its own and the next helper's start sweep
// lets go of every key and button.
// With `Helper::program` the helper is the helper program on this server, started for the first
// lease and again after each kill, and the application's own injector client speaks to it: its
// ledger of what the helper may hold is what a killed helper's keys are released from.
enum class Helper { inProcess, program };

class Satellite {
public:
    explicit Satellite(Helper helper = Helper::inProcess)
        : helper_(helper), window_(server_.displayName().value_or("")) {
        if (!server_.displayName()) return;
        if (helper_ == Helper::program) {
            runtime_ = std::make_unique<testing_program::RuntimeRoot>();
            ready_ = window_.ready();
            return;
        }
        standIn_ = std::make_unique<testing_x11::HelperStandIn>(clock_, *server_.displayName());
        ready_ = standIn_->ready() && window_.ready();
    }
    bool ready() const { return ready_; }

    // What the host routed: keys and buttons posted on this server once the helper is armed.
    void inject(const ReliableInputControl& control) {
        if (helper_ == Helper::program) {
            // Everything the link carries, as the satellite's runtime hands it to its client.
            std::lock_guard lock(mutex_);
            if (!armed_ || !client_) return;
            const auto ignore = [](const InjectorClientResult&) {};
            if (const auto* events = std::get_if<ReliableEventBatch>(&control.value)) {
                client_->sendReliableBatch(events->events(), ignore);
            } else if (const auto* barrier = std::get_if<PointerBarrierControl>(&control.value)) {
                client_->sendPointerBarrier(barrier->operation, ignore);
            } else if (const auto* boundary = std::get_if<ScrollBoundaryControl>(&control.value)) {
                client_->sendScrollBoundary(boundary->operation, ignore);
            }
            return;
        }
        if (const auto* batch = std::get_if<ReliableEventBatch>(&control.value)) standIn_->post(batch->events());
    }
    // Before a run of `session`: a helper program killed in the run before is started again,
    // and the application's client binds the session.
    bool prepare(const SessionID& session) {
        std::lock_guard lock(mutex_);
        if (helper_ != Helper::program) return true;
        if (process_ && client_ && bound_ == session) return true;
        if (process_ && client_ && await([&](auto done) { client_->bindControllerSession(session, done); })) {
            bound_ = session;
            return true;
        }
        if (!startHelper(session)) return false;
        bound_ = session;
        return true;
    }
    void arm(const LeaseFenceIdentity& fence, ContinuousInstant expiresAt) {
        std::lock_guard lock(mutex_);
        if (helper_ == Helper::program) {
            // The run's session was bound before it began.
            if (!process_ || !client_ || bound_ != fence.sessionID) return;
            client_->arm(fence, expiresAt, [](const InjectorClientResult&) {});
        } else {
            standIn_->arm(fence, expiresAt);
        }
        armed_ = true;
    }
    // The helper closes its session: it lets go of all it holds, as the helper's close does.
    void close() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        if (helper_ == Helper::program) {
            if (client_) client_->close([](const InjectorClientResult&) {});
            return;
        }
        standIn_->close();
    }
    // The helper dies at once: its connection goes with whatever it held; the application
    // releases its ledger, and the helper started next sweeps every key and button up.
    void kill() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        if (helper_ == Helper::program) {
            // The application's client hears the connection go and releases its ledger on a
            // connection of its own; it is kept, as the application keeps it, until the next
            // run starts a new helper and a new client.
            if (!process_) return;
            process_->signal(SIGKILL);
            process_->waitForExit(10000ms);
            process_.reset();
            return;
        }
        standIn_->kill();
    }
    // Whether this server's core devices hold `count` keys and buttons.
    bool holds(int count) { return window_.heldOnCore() == count; }
    // What this server's core devices still hold, after a moment for the last events to land.
    int held() {
        int held = 0;
        waitUntil([&] { return (held = window_.heldOnCore()) == 0; }, 500ms);
        return held;
    }

private:
    // Runs one command of the client and waits for its result (10 s at most).
    template <typename Command>
    static bool await(Command command) {
        auto promise = std::make_shared<std::promise<bool>>();
        auto result = promise->get_future();
        command([promise](const InjectorClientResult& done) { promise->set_value(done.has_value()); });
        return result.wait_for(10s) == std::future_status::ready && result.get();
    }
    // A new helper program (its start sweep lets go of every key and button) and the
    // application's client of it, connected once the helper has answered after its sweep, with
    // `session` bound; the client of the helper before goes with it.
    bool startHelper(const SessionID& session) {
        client_.reset();
        bound_.reset();
        process_ = std::make_unique<testing_program::InjectorProcess>(VELTRIN_INJECTOR_PROGRAM, *server_.displayName(),
                                                                      runtime_->userFolder());
        if (!testing_program::TestController(runtime_->socketPath()).connect().has_value()) return false;
        struct Releasing final : InjectorHeldInputReleasing {
            explicit Releasing(std::string display) : releaser(std::move(display)) {}
            void release(const std::vector<InputControl>& controls) override { releaser.releaseSoon(controls); }
            X11HeldInputReleaser releaser;
        };
        // The helper takes the new controller once the one that asked has gone.
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            const SystemInjectorTeamIdentifierProvider ownTeam;
            const ExactInjectorCodeSigningRequirementBuilder builder;
            auto transport = InjectorIPCClient::make(
                InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, ownTeam, builder).value(),
                std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                std::make_shared<InjectorSocketClientConnectionFactory>(
                    runtime_->socketPath(), std::make_shared<LocalInjectorPeerRequirementChecker>()),
                std::make_shared<SerialQueueInjectorIPCTimeoutScheduler>(), InjectorIPCClient::defaultRequestTimeoutSeconds);
            client_ = InjectorClient::make(transport, clock_, std::make_shared<Releasing>(*server_.displayName()));
            if (await([&](auto done) { client_->connect(done); }) &&
                await([&](auto done) { client_->bindControllerSession(session, done); })) {
                return true;
            }
            client_.reset();
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    const Helper helper_;
    testing_x11::XvfbServer server_;
    HostWindow window_;
    std::shared_ptr<MachContinuousTimeSource> clock_ = std::make_shared<MachContinuousTimeSource>();
    std::mutex mutex_;
    std::unique_ptr<testing_x11::HelperStandIn> standIn_;
    std::unique_ptr<testing_program::RuntimeRoot> runtime_;
    std::unique_ptr<testing_program::InjectorProcess> process_;
    std::shared_ptr<InjectorClient> client_;
    std::optional<SessionID> bound_;
    bool armed_ = false;
    bool ready_ = false;
};

// A link to the other computer that takes everything at once, or, once armed, holds the next
// send the tap's callback makes (it hands its items over on its own thread) as long as told.
struct SoakLink {
    std::atomic<bool> stallNext{false};
    std::atomic<Clock::rep> stallBegan{0};
    const std::thread::id soakThread = std::this_thread::get_id();
    // Shared with the sender: a callback stalled past the soak's end still hands its items over.
    std::shared_ptr<Satellite> satellite;
    RuntimeInputHotPath::HostSender hostSender() {
        return [this, satellite = satellite](const ReliableInputControl& control, RuntimeInputHotPath::SendCompletion done) {
            if (std::this_thread::get_id() != soakThread && stallNext.exchange(false)) {
                stallBegan.store(Clock::now().time_since_epoch().count());
                std::this_thread::sleep_for(stall);
            }
            satellite->inject(control);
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
    double goalMs = 1000;  // p95 of the time until host input is back
    int runs = 0;
    std::vector<double> millis;
    int held = 0;           // keys and buttons left down on the host's X server
    int heldSatellite = 0;  // and on the other computer's
    int lost = 0;  // runs whose fault could not be set up or whose typed key never reached the host

    double at(std::size_t percent) const {
        return millis.empty() ? -1.0 : millis[std::min(millis.size() - 1, millis.size() * percent / 100)];
    }
    void report(benchmark::State& state) {
        std::sort(millis.begin(), millis.end());
        state.counters["runs"] = runs;
        state.counters["held"] = held;
        state.counters["held_satellite"] = heldSatellite;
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
    explicit Soak(const std::string& displayName, Helper helper = Helper::inProcess)
        : displayName_(displayName),
          satellite_(std::make_shared<Satellite>(helper)),
          person_(displayName),
          window_(displayName),
          random_(20261214),
          link_{.satellite = satellite_} {
        backend_ = std::make_shared<X11EventTapBackend>(
            X11EventTapOptions{displayName, &testing_x11::X11TapFixture::isPhysical});
        router_ = std::make_shared<HostInputRouter>(1, PanicShortcut::recommended());
        hotPath_ = RuntimeInputHotPath::make(
            {router_, nullptr, backend_,
             std::make_shared<X11HeldInputStateReader>(displayName, &testing_x11::X11TapFixture::isPhysical), clock_,
             {}, nullptr});
        hotPath_->setHandlers(
            [this](const RuntimeInputHotPathFailure& failure) {
                std::lock_guard lock(completionsMutex_);
                reports_.push_back(failure);
                if (const auto* tap = std::get_if<RuntimeInputHotPathFailure::EventTap>(&failure.value)) {
                    tapEmergencies_.fetch_add(1);
                    if (tap->reason == EventTapEmergencyReason::disabledByTimeout) deadManReports_.fetch_add(1);
                }
                if (failure.kind() == RuntimeInputHotPathFailure::Case::panic) panics_.fetch_add(1);
            },
            [this](const SessionID&, const LeaseFenceIdentity& fence, std::uint64_t holdResourceGeneration,
                   const std::string&) {
                std::lock_guard lock(completionsMutex_);
                drained_.emplace_back(fence, holdResourceGeneration);
            },
            {});
    }
    ~Soak() {
        hotPath_->deactivate(std::nullopt);
        waitForRunsToEnd();
    }
    bool ready() const { return person_.ready() && window_.ready() && satellite_->ready(); }

    // A new host session whose tap runs and whose ledger vouches for a neutral host, with the
    // other computer's helper running.
    bool openSession() {
        lostAt_ = "";
        SessionID::Storage bytes{};
        const auto number = ++sessions_;
        for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
        bytes[15] = 0x5a;
        session_ = SessionID(bytes);
        if (!satellite_->prepare(*session_)) return false;
        const auto context = LinkSessionContext::make(
            *session_, PeerRole::host, *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
            LinkCapabilities::supportedMask);
        hotPath_->activate(*context, link_.hostSender(), SoakLink::motionSender(), SoakLink::fenceSetter());
        return waitUntil([&] { return tapPasses() && router_->safetyProjection().ledgerNeutral; });
    }
    void closeSession() { hotPath_->deactivate(session_); }

    // A return ordered by hand, to take input back after a lost run.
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
    // After a lost run: input back to the host as the control plane would take it (a return,
    // settled at the failback deadline), so that the next run starts where a person would.
    // False when the router cannot be brought home; the soak is then made anew.
    bool takeInputBack() {
        releaseAll();
        const auto kind = router_->state().kind();
        if (kind == HostRouteState::Case::hostLocal) return true;
        if (kind == HostRouteState::Case::remote && !beginReturn()) return false;
        return settle(router_->state().fence() ? router_->state().fence() : fence_,
                      HostReturnSettlementBasis::failbackDeadline);
    }
    // Where a run was lost, for its line; nothing once the next run begins.
    void lostAt(const char* step) { lostAt_ = step; }
    const char* lostAt() const { return lostAt_; }
    const char* routeName() const {
        switch (router_->state().kind()) {
            case HostRouteState::Case::hostLocal: return "hostLocal";
            case HostRouteState::Case::remote: return "remote";
            case HostRouteState::Case::consumeOnly: return "consumeOnly";
        }
        return "?";
    }

    // ---- The host's and the satellite's control planes, joined on the soak's thread as the
    // runtime joins them: the host's route orders go to the real router, its evidence comes
    // from it, and the satellite's helper confirms every arm and close at once.
    bool startPlanes() {
        const auto now = clock_->now();
        hostPlane_.emplace(std::nullopt);
        satellitePlane_.emplace(SatelliteReadinessObservation{.helperInstanceID = *session_,
                                                              .flags = InputReadinessFlags::supportedMask,
                                                              .selfTestAgeMilliseconds = 0,
                                                              .activeHealth = true,
                                                              .canAcquireWhenClean = true,
                                                              .revocationCleanup = CleanupResult::clean});
        toSatellite_.clear();
        toHost_.clear();
        linkUp_ = true;
        toHostUp_ = true;
        hostUnlocked_ = true;
        tapVouches_ = true;
        {
            std::lock_guard lock(completionsMutex_);
            completions_.clear();
            drained_.clear();
            reports_.clear();
        }
        const auto peer = *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555");
        applyHost(hostPlane_->startSession(
            *LinkSessionContext::make(*session_, PeerRole::host, peer, LinkCapabilities::supportedMask), std::nullopt,
            now));
        applySatellite(satellitePlane_->startSession(
            *LinkSessionContext::make(*session_, PeerRole::satellite, peer, LinkCapabilities::supportedMask),
            std::nullopt, now));
        return waitStepping([&] { return satelliteReady(); }, 3000ms);
    }
    // One turn of the runtime's main executor: route completions, the host's evidence, both
    // planes' timers and the messages on the link.
    void step() {
        if (!hostPlane_) return;
        // The router's projection reaches the plane before the completion of the order that changed it.
        std::vector<std::pair<HostInputRouteIntent, bool>> done;
        std::vector<std::pair<LeaseFenceIdentity, std::uint64_t>> drained;
        std::vector<RuntimeInputHotPathFailure> reports;
        {
            std::lock_guard lock(completionsMutex_);
            done.swap(completions_);
            drained.swap(drained_);
            reports.swap(reports_);
        }
        // The hot path's reports as the runtime takes them: a panic goes to the plane, a
        // closed reliable path closes its session, a failed tap no longer vouches for capture.
        for (const auto& report : reports) {
            if (const auto* panic = std::get_if<RuntimeInputHotPathFailure::Panic>(&report.value)) {
                reportEvidence();
                applyHost(hostPlane_->panic(panic->trigger, clock_->now()));
            } else if (report.kind() == RuntimeInputHotPathFailure::Case::reliablePathClosed) {
                reportEvidence();
                applyHost(hostPlane_->closeSession(SafetyReason::network, clock_->now()));
            } else if (report.kind() == RuntimeInputHotPathFailure::Case::eventTap) {
                tapVouches_ = false;
            }
        }
        reportEvidence();
        for (const auto& [intent, ok] : done) applyHost(hostPlane_->completeHostRouteActivation(intent, ok, clock_->now()));
        for (const auto& [fence, generation] : drained) {
            applyHost(hostPlane_->completeRenewalDrain(fence, generation, clock_->now()));
        }
        applyHost(hostPlane_->tick(clock_->now()));
        applySatellite(satellitePlane_->tick(clock_->now()));
        while (!toSatellite_.empty() || !toHost_.empty()) {
            if (!toSatellite_.empty()) {
                const auto message = toSatellite_.front();
                toSatellite_.pop_front();
                applySatellite(satellitePlane_->receive(message, clock_->now()));
            }
            if (!toHost_.empty()) {
                const auto message = toHost_.front();
                toHost_.pop_front();
                applyHost(hostPlane_->receive(message, clock_->now()));
            }
        }
    }
    void reportEvidence() {
        const auto now = clock_->now();
        const auto projection = router_->safetyProjection();
        const ContinuousInstant proofExpires{now.nanoseconds + 400'000'000ULL};
        applyHost(hostPlane_->observeHostEvidence(
            HostInputControlEvidence(projection, tapVouches_ && tapPasses(), tapVouches_, true, true, hostUnlocked_,
                                     *MotionRouteProof::make(*session_, 1, 1, 1, proofExpires,
                                                             projection.resourceGeneration)),
            now));
    }
    bool waitStepping(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        return waitUntil([&] {
            step();
            return condition();
        }, limit);
    }
    bool satelliteReady() const {
        const auto& state = hostPlane_->lastTransition();
        return state && state->satelliteReadiness.isFresh && state->satelliteReadiness.canAcquire;
    }
    // The person looks at the other computer: the plane leases input to it.
    bool leaseToSatellite() {
        applyHost(hostPlane_->requestOwner(LeaseOwner::satellite, clock_->now()));
        const bool routed = waitStepping(
            [&] {
                const auto& state = hostPlane_->lastTransition();
                return state && state->transferState.kind() == InputTransferState::Case::stableSatellite &&
                       router_->state().kind() == HostRouteState::Case::remote;
            },
            3000ms);
        if (routed) fence_ = router_->state().fence();
        return routed;
    }
    // Whether the plane has input at home and the router agrees.
    bool plainlyHome() const {
        const auto& state = hostPlane_->lastTransition();
        return state && state->effectiveOwner == LeaseOwner::host &&
               router_->state().kind() == HostRouteState::Case::hostLocal;
    }
    // The satellite's messages no longer reach the host: its acknowledgements stop.
    void loseSatellitesMessages() { toHostUp_ = false; }
    // The link goes: nothing passes either way and the host's reliable path closes.
    void cutPlanesLink() {
        cutLink();
        // The satellite hears its link go as well and ends its control session.
        applySatellite(satellitePlane_->closeSession(SafetyReason::network, clock_->now()));
    }
    void cutLink() {
        linkUp_ = false;
        toSatellite_.clear();
        toHost_.clear();
        hotPath_->reliablePathClosed(*session_);
    }
    // The satellite's helper dies (killed, crashed): the satellite ends its control session.
    void killSatellitesHelper() {
        satellite_->kill();
        applySatellite(satellitePlane_->closeSession(SafetyReason::helper, clock_->now()));
    }
    void lockScreen(bool locked) { hostUnlocked_ = !locked; }
    void stopPlanes() {
        hostPlane_.reset();
        satellitePlane_.reset();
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
    // Until every event the person gave has been decided and taken by the link, the planes
    // stepping meanwhile as the runtime's main executor goes on.
    bool routedAll() {
        std::this_thread::sleep_for(30ms);
        return waitStepping(
            [&] {
                const auto projection = router_->safetyProjection();
                return projection.callbackQueueCount == 0 && projection.holdQueueCount == 0;
            },
            5000ms);
    }
    // Until the router sends what it captures straight to the link: no renewal holds it back,
    // where it would wait for the plane's next step.
    bool routesStraightToSatellite() {
        return waitStepping(
            [&] {
                const auto state = router_->state();
                const auto* permit = state.permit();
                return permit && permit->authorityState() == HostRouteAuthorityState::routeSatellite &&
                       router_->safetyProjection().holdQueueCount == 0;
            },
            1000ms);
    }
    const std::optional<LeaseFenceIdentity>& fence() const { return fence_; }
    HostWindow& window() { return window_; }
    int heldOnSatellite() { return satellite_->held(); }
    // Whether what the person holds landed on the other computer's server.
    bool satelliteHoldsWhatThePersonHolds() {
        const int count = static_cast<int>(held_.size() + heldButtons_.size());
        return waitStepping([&] { return satellite_->holds(count); }, 2000ms);
    }
    void typeOneKey() {
        person_.key(xKeyB, true);
        person_.key(xKeyB, false);
        person_.sync();
    }

private:
    void applyHost(const InputControlPlane::Outputs& outputs) {
        for (const auto& output : outputs) {
            if (const auto* send = output.get<InputControlPlaneOutput::Send>()) {
                if (linkUp_) toSatellite_.push_back(send->message);
            } else if (const auto* route = output.get<InputControlPlaneOutput::HostRoute>()) {
                hotPath_->applyHostRouteIntent(route->intent, clock_->now(),
                                               [this](const HostInputRouteIntent& intent, bool ok) {
                                                   std::lock_guard lock(completionsMutex_);
                                                   completions_.emplace_back(intent, ok);
                                               });
            }
        }
    }
    void applySatellite(const InputControlPlane::Outputs& outputs) {
        for (const auto& output : outputs) {
            if (const auto* send = output.get<InputControlPlaneOutput::Send>()) {
                if (linkUp_ && toHostUp_) toHost_.push_back(send->message);
            } else if (output.kind() == InputControlPlaneOutput::Case::closeLink) {
                // The satellite ends the link after its last message; the host hears it go.
                for (const auto& message : toHost_) applyHost(hostPlane_->receive(message, clock_->now()));
                if (linkUp_) cutLink();
            } else if (const auto* helper = output.get<InputControlPlaneOutput::SatelliteHelper>()) {
                if (const auto* arm = std::get_if<SatelliteHelperIntent::Arm>(&helper->intent.value)) {
                    satellite_->arm(arm->fence, arm->expiresAt);
                    applySatellite(satellitePlane_->completeSatelliteHelper(
                        SatelliteHelperCompletion::armed(arm->token, arm->fence, arm->expiresAt), clock_->now()));
                } else if (const auto* close = std::get_if<SatelliteHelperIntent::Close>(&helper->intent.value)) {
                    satellite_->close();
                    applySatellite(satellitePlane_->completeSatelliteHelper(
                        SatelliteHelperCompletion::closed(close->token, CleanupResult::clean), clock_->now()));
                }
            }
        }
    }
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
    std::shared_ptr<Satellite> satellite_;
    testing_x11::X11TapFixture person_;
    HostWindow window_;
    std::mt19937 random_;
    std::shared_ptr<MachContinuousTimeSource> clock_ = std::make_shared<MachContinuousTimeSource>();
    std::shared_ptr<X11EventTapBackend> backend_;
    std::shared_ptr<HostInputRouter> router_;
    std::shared_ptr<RuntimeInputHotPath> hotPath_;
    SoakLink link_;
    std::optional<SessionID> session_;
    std::optional<LeaseFenceIdentity> fence_;
    std::uint64_t sessions_ = 0;
    std::vector<unsigned> held_;
    std::vector<unsigned> heldButtons_;
    std::atomic<int> tapEmergencies_{0};
    std::atomic<int> deadManReports_{0};
    std::atomic<int> panics_{0};
    const char* lostAt_ = "";
    std::optional<InputControlPlane> hostPlane_;
    std::optional<InputControlPlane> satellitePlane_;
    std::deque<ControlMessage> toSatellite_;
    std::deque<ControlMessage> toHost_;
    bool linkUp_ = true;
    bool toHostUp_ = true;
    bool hostUnlocked_ = true;
    bool tapVouches_ = true;
    std::vector<RuntimeInputHotPathFailure> reports_;
    std::mutex completionsMutex_;
    std::vector<std::pair<HostInputRouteIntent, bool>> completions_;
    std::vector<std::pair<LeaseFenceIdentity, std::uint64_t>> drained_;
};

// Lets go of every key and button on the core devices of `displayName`'s server, as a helper's
// start sweep does.
void releaseEverything(const std::string& displayName) {
    std::vector<InputControl> controls;
    for (std::uint16_t code = InputKeyCode::supportedMinimum; code <= InputKeyCode::supportedMaximum; ++code) {
        controls.push_back(InputControl::key(*InputKeyCode::make(code)));
    }
    for (std::uint8_t button = MouseButtonNumber::supportedMinimum; button <= MouseButtonNumber::supportedMaximum;
         ++button) {
        controls.push_back(InputControl::button(*MouseButtonNumber::make(button)));
    }
    X11HeldInputReleaser(displayName).release(controls);
}

// One path: the fault, on a soak with an open session, up to the person's typed key reaching
// a host window; the milliseconds that took, counted from the fault (or from the release the
// path must wait for), or nothing when the fault could not be set up or the key never came.
using Fault = std::function<std::optional<double>(Soak&)>;

void soakPath(benchmark::State& state, const std::string& name, const Fault& fault, double goalMs, Helper helper) {
    const auto& display = testing_x11::benchmarkDisplay(state);
    if (!display) return;
    auto soak = std::make_unique<Soak>(*display, helper);
    auto& results = allResults().emplace_back(name, Results{}).second;
    results.goalMs = goalMs;
    if (!soak->ready()) {
        results.lost = 1;
        return state.SkipWithError("no stand-in devices");
    }
    for (auto _ : state) {
        ++results.runs;
        if (!soak->openSession()) {
            ++results.lost;
            return state.SkipWithError("the session's tap did not start");
        }
        soak->window().drain();
        const auto took = fault(*soak);
        soak->releaseAll();
        if (took) {
            results.millis.push_back(*took);
        } else {
            ++results.lost;
            std::fprintf(stderr, "%s run %d lost%s with the router %s\n", name.c_str(), results.runs, soak->lostAt(),
                         soak->routeName());
        }
        // What the host still holds with the session open, and once it has ended.
        results.held += soak->heldAfterRelease();
        results.heldSatellite += soak->heldOnSatellite();
        // One bad run is reported once: the next starts with input at home and nothing held on
        // either server.
        const bool home = took || soak->takeInputBack();
        soak->closeSession();
        const int heldHost = soak->heldAfterRelease();
        const int heldSatellite = soak->heldOnSatellite();
        results.held += heldHost;
        results.heldSatellite += heldSatellite;
        if (!home || heldHost > 0 || heldSatellite > 0) {
            std::fprintf(stderr, "%s run %d: %s; a fresh host\n", name.c_str(), results.runs,
                         home ? "keys or buttons still held" : "input could not be taken back");
            soak.reset();
            // The other computer's server goes with its soak; the host's is shared.
            if (heldHost > 0) releaseEverything(*display);
            soak = std::make_unique<Soak>(*display, helper);
        }
    }
    results.report(state);
}

// Each path: the control planes lease input to the other computer, the person holds random keys
// and buttons, the fault comes, the person lets go and types on while the host's plane takes
// input back through the router at its own deadlines. A run counts once the typed key reached a
// host window and the plane and router both have input at home. `timedFrom` is the fault's
// instant, or what the path's time counts from.
std::optional<double> leasedThen(Soak& soak, const std::function<std::optional<Clock::time_point>()>& fault) {
    const auto took = [&]() -> std::optional<double> {
        const auto lost = [&](const char* step) -> std::optional<double> {
            if (*soak.lostAt() == '\0') soak.lostAt(step);
            return std::nullopt;
        };
        if (!soak.startPlanes()) return lost(" before the satellite was ready");
        if (!soak.leaseToSatellite()) return lost(" before the lease reached the satellite");
        soak.holdRandomly();
        if (!soak.routedAll()) return lost(" before the held keys were routed");
        if (!soak.satelliteHoldsWhatThePersonHolds()) return lost(" as the satellite did not hold what the person held");
        soak.step();
        const auto from = fault();
        soak.releaseAll();
        std::optional<double> took;
        if (from) took = soak.typedKeyArrives(*from, [&] { soak.step(); });
        const bool home = soak.waitStepping([&] { return soak.plainlyHome(); }, 3000ms);
        if (!from) return lost(" as the fault did not come");
        if (!took) return lost(" as the typed key did not reach the host");
        if (!home) return lost(" as input did not come home");
        return took;
    }();
    // A lost run's planes stop as well: the next run's lease is the only one.
    soak.stopPlanes();
    return took;
}

// The panic chord over whatever the person holds; timed from the chord's release.
std::optional<double> panicChord(Soak& soak) {
    return leasedThen(soak, [&]() -> std::optional<Clock::time_point> {
        const int before = soak.panics();
        soak.chord(true);
        soak.releaseAll();
        soak.chord(false);
        const auto released = Clock::now();
        if (!soak.panicReported(before)) return std::nullopt;
        return released;
    });
}

// The link goes while the other computer has input.
std::optional<double> linkCut(Soak& soak) {
    return leasedThen(soak, [&] {
        const auto cut = Clock::now();
        soak.cutPlanesLink();
        return std::optional(cut);
    });
}

// The other computer's helper program is killed while it has input.
std::optional<double> helperKilled(Soak& soak) {
    return leasedThen(soak, [&] {
        const auto killed = Clock::now();
        soak.killSatellitesHelper();
        return std::optional(killed);
    });
}

// The other computer's messages stop reaching the host: the lease lapses at the failback deadline.
std::optional<double> leaseLapse(Soak& soak) {
    return leasedThen(soak, [&] {
        const auto lost = Clock::now();
        soak.loseSatellitesMessages();
        return std::optional(lost);
    });
}

// The host's screen locks.
std::optional<double> screenLock(Soak& soak) {
    return leasedThen(soak, [&] {
        const auto locked = Clock::now();
        soak.lockScreen(true);
        return std::optional(locked);
    });
}

// The tap's callback stalls past the dead-man in the link send of a typed key; timed from the
// stall's start. A run whose stall did not land in the callback, or whose report was not the
// dead-man's, is lost.
std::optional<double> deadManStall(Soak& soak) {
    return leasedThen(soak, [&]() -> std::optional<Clock::time_point> {
        // The planes do not step until the dead-man has spoken, so the key must not meet a renewal.
        if (!soak.routesStraightToSatellite()) {
            soak.lostAt(" as a renewal held the route");
            return std::nullopt;
        }
        const int before = soak.tapEmergencies();
        const int deadManBefore = soak.deadManReports();
        soak.stallNextSend();
        soak.typeOneKey();
        const bool reported = soak.tapEmergencyReported(before);
        const auto stalled = soak.stallBegan();
        if (!stalled) soak.lostAt(" as the typed key's send did not stall");
        else if (!reported) soak.lostAt(" as the tap reported no emergency");
        else if (soak.deadManReports() == deadManBefore) soak.lostAt(" as the tap's emergency was not the dead-man's");
        if (!reported || !stalled || soak.deadManReports() == deadManBefore) return std::nullopt;
        return stalled;
    });
}

// The tap is handed a captured event it cannot decode.
std::optional<double> undecodableEvent(Soak& soak) {
    return leasedThen(soak, [&] {
        const auto fault = Clock::now();
        soak.deliverUndecodable();
        return std::optional(fault);
    });
}

void registerPaths() {
    const int runs = runsPerPath();
    // Host input back at p95: within the failback deadline and 100 ms where the plane must wait
    // for it, within 1.3 s of a dead-man stall, within 1 s otherwise.
    const double failback = LeaseTiming::hostFailbackWindowMilliseconds + 100.0;
    const struct {
        const char* name;
        Fault fault;
        double goalMs;
        Helper helper = Helper::inProcess;
    } paths[] = {
        {"panicChord", panicChord, 1000},
        {"linkCut", linkCut, failback},
        {"helperKilled", helperKilled, 1000, Helper::program},
        {"leaseLapse", leaseLapse, failback},
        {"screenLock", screenLock, 1000},
        {"deadManStall", deadManStall, 1300},
        {"undecodableEvent", undecodableEvent, 1000},
    };
    for (const auto& path : paths) {
        benchmark::RegisterBenchmark(path.name, [name = std::string(path.name), fault = path.fault, goal = path.goalMs,
                                                 helper = path.helper](benchmark::State& state) {
            soakPath(state, name, fault, goal, helper);
        })->Iterations(runs)->Unit(benchmark::kMillisecond);
    }
}

// The table of every path run; false when anything stayed held or was lost, or a p95 missed its goal.
bool printTable() {
    bool clean = true;
    std::printf("\n| path | runs | held host | held satellite | lost | p50 ms | p95 ms | max ms | goal (p95) ms |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    for (auto& [name, results] : allResults()) {
        std::sort(results.millis.begin(), results.millis.end());
        const bool met = !results.millis.empty() && results.at(95) <= results.goalMs;
        std::printf("| %s | %d | %d | %d | %d | %.1f | %.1f | %.1f | %.0f%s |\n", name.c_str(), results.runs, results.held,
                    results.heldSatellite, results.lost, results.at(50), results.at(95), results.millis.empty() ? -1.0 : results.millis.back(),
                    results.goalMs, met ? "" : " (missed)");
        clean = clean && results.held == 0 && results.heldSatellite == 0 && results.lost == 0 && met;
    }
    return clean;
}

}  // namespace

int main(int argc, char** argv) {
    XInitThreads();  // before any display is opened: the soak uses Xlib from several threads
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerPaths();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (printTable()) return 0;
    std::fprintf(stderr, "keys or buttons stayed held, input did not come back to the host, or it came back late\n");
    return 1;
}

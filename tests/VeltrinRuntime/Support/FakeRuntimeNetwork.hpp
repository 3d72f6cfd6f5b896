#pragma once

// In-memory link ends, service browser and path monitor for the runtime's network tests. Each
// records what the runtime asked of it and lets the test fire the handlers the runtime
// installed, as the real resource would on its own queue. Usable from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeerLink/DiscoveryBrowsing.hpp"
#include "PeerLink/ReportDialing.hpp"
#include "PeerLink/ReportListening.hpp"
#include "VeltrinRuntime/Permissions/LocalPathMonitoring.hpp"
#include "VeltrinRuntime/RuntimeDependencies.hpp"

namespace veltrin::test_support {

// A discovered service's endpoint with only its name, address and port set.
inline ServiceEndpoint serviceEndpoint(std::string name, std::string address, std::uint16_t port = 48620) {
    ServiceEndpoint endpoint;
    endpoint.name = std::move(name);
    endpoint.address = std::move(address);
    endpoint.port = port;
    return endpoint;
}

// A stop completion the test may hold back (to stand for a resource that does not stop).
class HeldStop {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Called by the resource's stop: waits while held, then completes.
    void complete(const std::function<void()>& completion) {
        std::unique_lock lock(mutex_);
        ++stops_;
        changed_.wait(lock, [&] { return !held_; });
        lock.unlock();
        if (completion) completion();
        lock.lock();
        ++completed_;
        changed_.notify_all();
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    // Waits (bounded) until `count` stops have run their completions: a test that released a
    // held stop waits for it before its runtime goes away.
    bool waitCompleted(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return completed_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int stops_ = 0;
    int completed_ = 0;
};

// The handlers both fake link ends record.
struct FakeLinkHandlers {
    LinkStateChangeHandler linkState;
    SessionContextHandler sessionContext;
    ControlMessageHandler control;
    ReliableInputControlHandler reliableInput;
    ReliableInputPathClosedHandler pathClosed;
    MotionLaneStatusHandler motionStatus;
    MotionSnapshotHandler motionSnapshot;
    std::function<void()> motionLaneThread;
};

class FakeListener final : public ReportListening {
public:
    explicit FakeListener(std::shared_ptr<HeldStop> stop, std::optional<ListenerStartError> startError)
        : stop_(std::move(stop)), startError_(std::move(startError)) {}

    void setOnReport(std::function<void(const GazeReport&, double)> handler) override {
        std::lock_guard lock(mutex_);
        report_ = std::move(handler);
    }
    void setOnLinkStateChange(LinkStateChangeHandler handler) override { set(&FakeLinkHandlers::linkState, handler); }
    void setOnSessionContext(SessionContextHandler handler) override {
        set(&FakeLinkHandlers::sessionContext, handler);
    }
    void setOnControlMessage(ControlMessageHandler handler) override { set(&FakeLinkHandlers::control, handler); }
    void setOnReliableInputControl(ReliableInputControlHandler handler) override {
        set(&FakeLinkHandlers::reliableInput, handler);
    }
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) override {
        set(&FakeLinkHandlers::pathClosed, handler);
    }
    void setOnMotionLaneStatus(MotionLaneStatusHandler handler) override {
        set(&FakeLinkHandlers::motionStatus, handler);
    }
    void setOnMotionSnapshot(MotionSnapshotHandler handler) override {
        set(&FakeLinkHandlers::motionSnapshot, handler);
    }
    void setMotionLaneThreadHook(std::function<void()> hook) override {
        set(&FakeLinkHandlers::motionLaneThread, hook);
    }
    std::expected<std::uint16_t, ListenerStartError> start(std::optional<std::uint16_t> port,
                                                           std::optional<std::string> serviceName) override {
        std::lock_guard lock(mutex_);
        startedPort_ = port;
        startedName_ = std::move(serviceName);
        // As the real listener: a start that advertises nothing cannot fail to advertise.
        const bool advertisingOnly = startError_ && std::holds_alternative<ListenerStartError::Advertising>(startError_->value);
        if (startError_ && !(advertisingOnly && !startedName_)) return std::unexpected(*startError_);
        return port.value_or(1);
    }
    void sendPing(std::uint64_t) override {}
    void sendControl(const ControlMessage&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void sendReliableInput(const ReliableInputControl&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void stop(std::function<void()> completion) override { stop_->complete(completion); }

    FakeLinkHandlers handlers() const {
        std::lock_guard lock(mutex_);
        return handlers_;
    }
    std::function<void(const GazeReport&, double)> reportHandler() const {
        std::lock_guard lock(mutex_);
        return report_;
    }

    // The port and service name the last start asked for.
    std::pair<std::optional<std::uint16_t>, std::optional<std::string>> startedWith() const {
        std::lock_guard lock(mutex_);
        return {startedPort_, startedName_};
    }

private:
    template <typename Handler>
    void set(Handler FakeLinkHandlers::*member, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_.*member = std::move(handler);
    }

    mutable std::mutex mutex_;
    std::shared_ptr<HeldStop> stop_;
    std::optional<ListenerStartError> startError_;
    std::optional<std::uint16_t> startedPort_;
    std::optional<std::string> startedName_;
    FakeLinkHandlers handlers_;
    std::function<void(const GazeReport&, double)> report_;
};

class FakeDialer final : public ReportDialing {
public:
    // What one connect asked for: a service endpoint or a host and port.
    struct Dial {
        std::optional<ServiceEndpoint> endpoint;
        std::optional<std::string> host;
        std::uint16_t port = 0;
        bool operator==(const Dial&) const = default;
    };

    explicit FakeDialer(std::shared_ptr<HeldStop> stop) : stop_(std::move(stop)) {}

    void setOnLinkStateChange(LinkStateChangeHandler handler) override { set(&FakeLinkHandlers::linkState, handler); }
    void setOnSessionContext(SessionContextHandler handler) override {
        set(&FakeLinkHandlers::sessionContext, handler);
    }
    void setOnControlMessage(ControlMessageHandler handler) override { set(&FakeLinkHandlers::control, handler); }
    void setOnReliableInputControl(ReliableInputControlHandler handler) override {
        set(&FakeLinkHandlers::reliableInput, handler);
    }
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) override {
        set(&FakeLinkHandlers::pathClosed, handler);
    }
    void setOnMotionLaneStatus(MotionLaneStatusHandler handler) override {
        set(&FakeLinkHandlers::motionStatus, handler);
    }
    void setOnMotionSnapshot(MotionSnapshotHandler handler) override {
        set(&FakeLinkHandlers::motionSnapshot, handler);
    }
    void setMotionLaneThreadHook(std::function<void()> hook) override {
        set(&FakeLinkHandlers::motionLaneThread, hook);
    }
    void setOnConnectivityEvent(std::function<void(const TransportConnectivityEvent&)> handler) override {
        std::lock_guard lock(mutex_);
        connectivity_ = std::move(handler);
    }
    void connect(const ServiceEndpoint& endpoint) override {
        std::lock_guard lock(mutex_);
        dials_.push_back({endpoint, std::nullopt, 0});
    }
    void connect(const std::string& host, std::uint16_t port) override {
        std::lock_guard lock(mutex_);
        dials_.push_back({std::nullopt, host, port});
    }
    void send(const GazeReport&, std::optional<double>) override {}
    void enqueue(const GazeReport&, double, std::optional<double>, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void sendControl(const ControlMessage&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void sendReliableInput(const ReliableInputControl&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void disconnect(std::function<void()> completion) override { stop_->complete(completion); }

    std::vector<Dial> dials() const {
        std::lock_guard lock(mutex_);
        return dials_;
    }
    FakeLinkHandlers handlers() const {
        std::lock_guard lock(mutex_);
        return handlers_;
    }
    std::function<void(const TransportConnectivityEvent&)> connectivityHandler() const {
        std::lock_guard lock(mutex_);
        return connectivity_;
    }

private:
    template <typename Handler>
    void set(Handler FakeLinkHandlers::*member, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_.*member = std::move(handler);
    }

    mutable std::mutex mutex_;
    std::shared_ptr<HeldStop> stop_;
    FakeLinkHandlers handlers_;
    std::function<void(const TransportConnectivityEvent&)> connectivity_;
    std::vector<Dial> dials_;
};

class FakeBrowser final : public DiscoveryBrowsing {
public:
    explicit FakeBrowser(std::shared_ptr<HeldStop> stop) : stop_(std::move(stop)) {}
    void setOnUpdate(std::function<void(const DnsSdBrowserUpdate&)> handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void start() override {}
    void stop(std::function<void()> completion) override { stop_->complete(completion); }
    // Reports as the browser's queue would.
    void report(const DnsSdBrowserUpdate& update) const {
        std::function<void(const DnsSdBrowserUpdate&)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(update);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<HeldStop> stop_;
    std::function<void(const DnsSdBrowserUpdate&)> handler_;
};

class FakePathMonitor final : public LocalPathMonitoring {
public:
    explicit FakePathMonitor(std::shared_ptr<HeldStop> stop) : stop_(std::move(stop)) {}
    void setOnStateChange(std::function<void(LocalPathState)> handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void start() override {}
    void stop(std::function<void()> completion) override { stop_->complete(completion); }
    void report(LocalPathState state) const {
        std::function<void(LocalPathState)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(state);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<HeldStop> stop_;
    std::function<void(LocalPathState)> handler_;
};

// The four factories of the runtime's dependencies over the fakes; every made resource is kept.
struct FakeRuntimeNetwork {
    std::shared_ptr<HeldStop> listenerStop = std::make_shared<HeldStop>();
    std::shared_ptr<HeldStop> dialerStop = std::make_shared<HeldStop>();
    std::shared_ptr<HeldStop> browserStop = std::make_shared<HeldStop>();
    std::shared_ptr<HeldStop> pathStop = std::make_shared<HeldStop>();

    // Set before the listener is made: its start fails with this.
    void refuseListening(std::optional<ListenerStartError> error) {
        std::lock_guard lock(mutex);
        listenerStartError = std::move(error);
    }
    // Path monitors are made only once the test opens this gate.
    void holdPathMonitors() { setOpen(pathGate, false); }
    void openPathMonitors() { setOpen(pathGate, true); }
    bool waitUntilPathMonitorWaits() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return pathGate.waiting; });
    }
    // Listeners and dialers are made only once the test opens this gate.
    void holdLinkEnds() { setOpen(linkGate, false); }
    void openLinkEnds() { setOpen(linkGate, true); }
    bool linkEndWaits() const {
        std::lock_guard lock(mutex);
        return linkGate.waiting;
    }

    std::vector<std::shared_ptr<FakeListener>> listeners() const {
        std::lock_guard lock(mutex);
        return madeListeners;
    }
    std::vector<std::shared_ptr<FakeDialer>> dialers() const {
        std::lock_guard lock(mutex);
        return madeDialers;
    }
    // The configuration each listener or dialer was made from, in the order they were made.
    std::vector<RuntimeLinkConfiguration> listenerLinks() const {
        std::lock_guard lock(mutex);
        return madeListenerLinks;
    }
    std::vector<RuntimeLinkConfiguration> dialerLinks() const {
        std::lock_guard lock(mutex);
        return madeDialerLinks;
    }
    std::vector<std::shared_ptr<FakeBrowser>> browsers() const {
        std::lock_guard lock(mutex);
        return madeBrowsers;
    }
    std::vector<std::shared_ptr<FakePathMonitor>> pathMonitors() const {
        std::lock_guard lock(mutex);
        return madePathMonitors;
    }

    void install(RuntimeDependencies& deps) {
        deps.makeListener = [this](const RuntimeLinkConfiguration& link,
                                   std::function<double()>) -> std::shared_ptr<ReportListening> {
            std::unique_lock lock(mutex);
            waitAt(linkGate, lock);
            auto made = std::make_shared<FakeListener>(listenerStop, listenerStartError);
            madeListeners.push_back(made);
            madeListenerLinks.push_back(link);
            return made;
        };
        deps.makeDialer = [this](const RuntimeLinkConfiguration& link) -> std::shared_ptr<ReportDialing> {
            std::unique_lock lock(mutex);
            waitAt(linkGate, lock);
            auto made = std::make_shared<FakeDialer>(dialerStop);
            madeDialers.push_back(made);
            madeDialerLinks.push_back(link);
            return made;
        };
        deps.makeBrowser = [this]() -> std::shared_ptr<DiscoveryBrowsing> {
            std::lock_guard lock(mutex);
            auto made = std::make_shared<FakeBrowser>(browserStop);
            madeBrowsers.push_back(made);
            return made;
        };
        deps.makePathMonitor = [this]() -> std::shared_ptr<LocalPathMonitoring> {
            std::unique_lock lock(mutex);
            waitAt(pathGate, lock);
            auto made = std::make_shared<FakePathMonitor>(pathStop);
            madePathMonitors.push_back(made);
            return made;
        };
    }

    // Whether the things it holds may be made, and whether one waits at it now.
    struct Gate {
        bool open = true;
        bool waiting = false;
    };
    void setOpen(Gate& gate, bool open) {
        {
            std::lock_guard lock(mutex);
            gate.open = open;
        }
        changed.notify_all();
    }
    void waitAt(Gate& gate, std::unique_lock<std::mutex>& lock) {
        gate.waiting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return gate.open; });
        gate.waiting = false;
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<ListenerStartError> listenerStartError;
    Gate pathGate;
    Gate linkGate;
    std::vector<std::shared_ptr<FakeListener>> madeListeners;
    std::vector<std::shared_ptr<FakeDialer>> madeDialers;
    std::vector<RuntimeLinkConfiguration> madeListenerLinks;
    std::vector<RuntimeLinkConfiguration> madeDialerLinks;
    std::vector<std::shared_ptr<FakeBrowser>> madeBrowsers;
    std::vector<std::shared_ptr<FakePathMonitor>> madePathMonitors;
};

}  // namespace veltrin::test_support

#pragma once

// A host lane and a satellite lane over real UDP on 127.0.0.1, with the real clock and
// timers, and the reliable confirmation relayed directly (as the control link would).

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "PeerLink/LiveMotionLaneDatagramBackend.hpp"
#include "PeerLink/MotionLane.hpp"
#include "PeerLink/PeerRole.hpp"

namespace veltrin::testing {

struct LaneEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<MotionLaneEvent> events;
    std::optional<MotionLaneReadyProof> latestProof;
    int motionData = 0;
    int closes = 0;
    int healthLosses = 0;

    MotionLane::EventHandler handler() {
        return [this](const MotionLaneEvent& e) {
            std::lock_guard lock(mutex);
            if (auto* c = std::get_if<MotionLaneEvent::ReadyCandidate>(&e.value)) latestProof = c->proof;
            if (std::holds_alternative<MotionLaneEvent::MotionData>(e.value)) ++motionData;
            if (std::holds_alternative<MotionLaneEvent::Closed>(e.value)) ++closes;
            if (auto* h = std::get_if<MotionLaneEvent::ActiveHealthChanged>(&e.value); h && !h->active) ++healthLosses;
            if (!std::holds_alternative<MotionLaneEvent::MotionData>(e.value)) events.push_back(e);
            changed.notify_all();
        };
    }
    template <typename P>
    bool waitFor(P predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
    }
};

inline std::shared_ptr<SessionKeyExporter> loopbackExporter(PeerRole role) {
    const Bytes psk(32, 0x11), session(32, 0x22), transcript(32, 0x33);
    return *SessionKeyExporter::make(psk, session, transcript, role, 0, 0);
}

struct LoopbackLanes {
    static constexpr MotionLaneAuthorityFence fence{3, 7};

    LoopbackLanes() {
        satellite = MotionLane::make(MotionLaneRole::satellite,
                                     MotionDatagramCodec::forExporter(loopbackExporter(PeerRole::satellite)),
                                     satelliteBackend, 0, 0, clock, satelliteEvents.handler());
        host = MotionLane::make(MotionLaneRole::host, MotionDatagramCodec::forExporter(loopbackExporter(PeerRole::host)),
                                hostBackend, 0, 0, clock, hostEvents.handler());
    }
    ~LoopbackLanes() {
        host->close(MotionLaneCloseReason::requested);
        satellite->close(MotionLaneCloseReason::requested);
    }

    // Offers, proves and confirms the lane; true once both ends are actively healthy.
    bool establish() {
        std::promise<std::uint16_t> port;
        std::once_flag once;
        satelliteBackend->observeBoundPort([&](std::uint16_t p) { std::call_once(once, [&] { port.set_value(p); }); });
        if (!satellite->beginOffer(1, std::nullopt)) return false;
        auto portFuture = port.get_future();
        if (portFuture.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
        auto route = hostBackend->registerRemote(asio::ip::make_address("127.0.0.1"), portFuture.get());
        if (!route || !host->beginOffer(1, *route)) return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            hostEvents.waitFor([](LaneEvents& e) { return e.latestProof.has_value(); });
            std::optional<MotionLaneReadyProof> proof;
            {
                std::lock_guard lock(hostEvents.mutex);
                proof = hostEvents.latestProof;
            }
            if (proof && satellite->acceptReliableReady(*proof) && host->acceptReliableHealth(*proof)) {
                host->setAuthorityFence(fence);
                satellite->setAuthorityFence(fence);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::shared_ptr<MachContinuousTimeSource> clock = std::make_shared<MachContinuousTimeSource>();
    std::shared_ptr<LiveMotionLaneDatagramBackend> satelliteBackend = *LiveMotionLaneDatagramBackend::listening(0);
    std::shared_ptr<LiveMotionLaneDatagramBackend> hostBackend = LiveMotionLaneDatagramBackend::dialing();
    LaneEvents hostEvents, satelliteEvents;
    std::shared_ptr<MotionLane> host, satellite;
};

}  // namespace veltrin::testing

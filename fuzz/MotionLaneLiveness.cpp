// The motion lane's liveness machine on both ends, joined by in-memory datagram paths that a
// script drives: offers, datagrams passed on, dropped, repeated, damaged or forged, proofs
// confirmed (rightly or not), motion sent, time moved on, polls and closes. Nothing crashes,
// nothing is reported after a lane's close, and a lane closes at most once.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "PeerLink/MotionDatagramCodec.hpp"
#include "PeerLink/MotionLane.hpp"
#include "PeerLink/PeerRole.hpp"
#include "PeerLink/SessionKeyExporter.hpp"
#include "Toolkit/Bytes.hpp"

using namespace veltrin;

namespace {

class ScriptClock final : public ContinuousTimeSource {
public:
    ContinuousInstant now() const override {
        std::lock_guard lock(mutex_);
        return {ns_};
    }
    void advanceMs(std::uint64_t ms) {
        std::lock_guard lock(mutex_);
        ns_ += ms * 1'000'000;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t ns_ = 1'000'000'000'000;
};

// Keeps what its lane sends until the script passes it on.
class HeldPath final : public MotionLaneDatagramBackend {
public:
    void start(Receive r) override {
        std::lock_guard lock(mutex_);
        receive_ = std::move(r);
    }
    void send(Bytes datagram, const MotionLaneRouteToken&, SendCompletion completion) override {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || sent_.size() >= 64) {
                completion(false);
                return;
            }
            sent_.push_back(std::move(datagram));
        }
        completion(true);
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    std::optional<Bytes> takeOldest() {
        std::lock_guard lock(mutex_);
        if (sent_.empty()) return std::nullopt;
        Bytes d = std::move(sent_.front());
        sent_.pop_front();
        return d;
    }
    void deliver(Bytes datagram, MotionLaneRouteToken from) {
        Receive r;
        {
            std::lock_guard lock(mutex_);
            r = receive_;
        }
        if (r) r(std::move(datagram), std::move(from));
    }

private:
    std::mutex mutex_;
    Receive receive_;
    std::deque<Bytes> sent_;
    bool closed_ = false;
};

// What a lane reported; aborts on anything after its close.
struct Reports {
    std::mutex mutex;
    bool closed = false;
    std::optional<MotionLaneReadyProof> proof;
    MotionLane::EventHandler handler() {
        return [this](const MotionLaneEvent& event) {
            std::lock_guard lock(mutex);
            if (closed) std::abort();
            if (std::holds_alternative<MotionLaneEvent::Closed>(event.value)) closed = true;
            if (auto* ready = std::get_if<MotionLaneEvent::ReadyCandidate>(&event.value)) proof = ready->proof;
        };
    }
};

std::shared_ptr<SessionKeyExporter> exporter(PeerRole role) {
    const Bytes psk(32, 0x11), session(32, 0x22), transcript(32, 0x33);
    return *SessionKeyExporter::make(psk, session, transcript, role, 0, 0);
}

const MotionLaneRouteToken toSatellite{{'s'}};
const MotionLaneRouteToken fromHost{{'h'}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader script(ByteView(data, size));
    auto clock = std::make_shared<ScriptClock>();
    auto hostPath = std::make_shared<HeldPath>();
    auto satellitePath = std::make_shared<HeldPath>();
    Reports hostReports, satelliteReports;
    auto host = MotionLane::make(MotionLaneRole::host, MotionDatagramCodec::forExporter(exporter(PeerRole::host)),
                                 hostPath, 0, 0, clock, hostReports.handler(), false);
    auto satellite =
        MotionLane::make(MotionLaneRole::satellite, MotionDatagramCodec::forExporter(exporter(PeerRole::satellite)),
                         satellitePath, 0, 0, clock, satelliteReports.handler(), false);
    auto settle = [&] {
        for (int i = 0; i < 2; ++i) {
            host->snapshot();
            satellite->snapshot();
        }
    };
    auto proof = [&](Reports& reports) {
        std::lock_guard lock(reports.mutex);
        return reports.proof;
    };

    while (auto op = script.u8()) {
        const std::uint8_t argument = script.u8().value_or(0);
        MotionLane& lane = (*op & 0x80) ? *satellite : *host;
        switch (*op % 12) {
            case 0:
                (void)lane.beginOffer(argument % 4, (*op & 0x80) ? std::nullopt : std::optional(toSatellite));
                break;
            case 1:  // the host's oldest datagram reaches the satellite, maybe damaged
                if (auto d = hostPath->takeOldest()) {
                    if (argument & 1 && !d->empty()) (*d)[argument % d->size()] ^= 0x5a;
                    satellitePath->deliver(std::move(*d), fromHost);
                }
                break;
            case 2:  // the satellite's oldest datagram reaches the host, maybe from elsewhere
                if (auto d = satellitePath->takeOldest()) {
                    hostPath->deliver(std::move(*d), argument & 1 ? MotionLaneRouteToken{{'x'}} : toSatellite);
                }
                break;
            case 3:  // a datagram lost on the way
                (void)((argument & 1) ? hostPath->takeOldest() : satellitePath->takeOldest());
                break;
            case 4: {  // forged bytes from the script
                auto bytes = script.raw(std::min<std::size_t>(argument, script.remaining()));
                if (!bytes) return 0;
                ((*op & 0x80) ? satellitePath : hostPath)
                    ->deliver(Bytes(bytes->begin(), bytes->end()), (*op & 0x80) ? fromHost : toSatellite);
                break;
            }
            case 5:
                if (auto p = proof(hostReports)) {
                    if (argument & 1) p->probeSequence += 1;  // a proof that was never shown
                    (void)((argument & 2) ? lane.acceptReliableHealth(*p) : lane.acceptReliableReady(*p));
                }
                break;
            case 6:
                lane.setAuthorityFence(argument & 1 ? std::nullopt
                                                    : std::optional(MotionLaneAuthorityFence{static_cast<std::uint64_t>(argument % 3), 7}));
                break;
            case 7:
                (void)lane.sendMotion(Bytes(argument % 32, 0xab), MotionLaneAuthorityFence{static_cast<std::uint64_t>(argument % 3), 7},
                                      [](bool) {});
                break;
            case 8:
                clock->advanceMs(argument * 5);
                break;
            case 9:
                lane.poll();
                break;
            case 10:
                lane.invalidateReliableConfirmation();
                break;
            case 11:
                if (argument == 0) lane.close(MotionLaneCloseReason::requested);
                break;
        }
        settle();
    }
    host->close(MotionLaneCloseReason::requested);
    satellite->close(MotionLaneCloseReason::requested);
    settle();
    return 0;
}

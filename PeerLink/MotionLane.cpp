#include "PeerLink/MotionLane.hpp"
#include "Toolkit/ApplicationIdentifiers.hpp"

#include <chrono>
#include <limits>
#include <mutex>

namespace veltrin {
namespace {

using Kind = MotionLaneRejection::Kind;

constexpr std::uint64_t kHelloIntervalMs = 100;
constexpr std::uint64_t kCreditIntervalMs = 100;
constexpr std::uint64_t kCreditLifetimeMs = 250;  // credits count while younger than this
constexpr std::uint64_t kProbeLifetimeMs = 350;   // probes and acknowledgements likewise

// The age of a record at `now`; nothing for a record in the future, which never counts as fresh.
std::optional<std::uint64_t> ageMs(std::uint64_t now, std::uint64_t at) {
    if (at > now) return std::nullopt;
    return now - at;
}

bool youngerThan(std::uint64_t now, std::uint64_t at, std::uint64_t limit) {
    auto age = ageMs(now, at);
    return age && *age < limit;
}

template <typename Map>
void trimToLimit(Map& map) {
    while (map.size() > MotionLane::maximumRecords) map.erase(map.begin());
}

template <typename Map, typename Time>
void keepYoungerThan(Map& map, std::uint64_t now, std::uint64_t limit, Time timeOf) {
    std::erase_if(map, [&](const auto& entry) { return !youngerThan(now, timeOf(entry.second), limit); });
}

std::optional<std::uint64_t> readSingle(ByteView payload) {
    if (payload.size() != 8) return std::nullopt;
    ByteReader reader(payload);
    auto v = reader.u64();
    if (!v || *v == 0) return std::nullopt;
    return v;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> readPair(ByteView payload) {
    if (payload.size() != 16) return std::nullopt;
    ByteReader reader(payload);
    auto a = reader.u64();
    auto b = reader.u64();
    if (!a || !b || *a == 0 || *b == 0) return std::nullopt;
    return std::pair{*a, *b};
}

Bytes single(std::uint64_t v) {
    ByteWriter w(8);
    w.u64(v);
    return std::move(w).take();
}

Bytes pair(std::uint64_t a, std::uint64_t b) {
    ByteWriter w(16);
    w.u64(a);
    w.u64(b);
    return std::move(w).take();
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::unexpected<MotionLaneFailure> laneError(MotionLaneError e) { return std::unexpected(MotionLaneFailure{e}); }

}  // namespace

std::string_view description(MotionLaneCloseReason reason) {
    switch (reason) {
    case MotionLaneCloseReason::requested: return "requested";
    case MotionLaneCloseReason::backendUnavailable: return "backendUnavailable";
    case MotionLaneCloseReason::sequenceOverflow: return "sequenceOverflow";
    }
    return "requested";
}

std::string_view description(MotionLaneError error) {
    switch (error) {
    case MotionLaneError::zeroOfferSequence: return "zeroOfferSequence";
    case MotionLaneError::staleOffer: return "staleOffer";
    case MotionLaneError::missingRemoteRoute: return "missingRemoteRoute";
    case MotionLaneError::invalidAuthorityFence: return "invalidAuthorityFence";
    case MotionLaneError::wrongRole: return "wrongRole";
    case MotionLaneError::notStarted: return "notStarted";
    case MotionLaneError::closed: return "closed";
    case MotionLaneError::inactiveHealth: return "inactiveHealth";
    case MotionLaneError::wrongAuthorityFence: return "wrongAuthorityFence";
    }
    return "closed";
}

std::string_view MotionLaneEvent::description() const {
    static constexpr std::string_view names[] = {"routeAuthenticated", "readyCandidate", "activeHealthChanged",
                                                 "motionData",         "rejected",       "closed"};
    return names[value.index()];
}

template <typename F>
auto MotionLane::onQueue(F&& f) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        queue_.sync(f);
    } else {
        return *queue_.syncResult(f);
    }
}

std::shared_ptr<MotionLane> MotionLane::make(MotionLaneRole role, std::shared_ptr<MotionDatagramCodec> codec,
                                             std::shared_ptr<MotionLaneDatagramBackend> backend,
                                             std::uint64_t initialCreditSequence, std::uint64_t initialProbeSequence,
                                             std::shared_ptr<const ContinuousTimeSource> clock, EventHandler onEvent,
                                             bool automaticPolling, std::function<void()> onLaneThread) {
    return std::shared_ptr<MotionLane>(new MotionLane(role, std::move(codec), std::move(backend), initialCreditSequence,
                                                      initialProbeSequence, std::move(clock), std::move(onEvent),
                                                      automaticPolling, std::move(onLaneThread)));
}

MotionLane::MotionLane(MotionLaneRole role, std::shared_ptr<MotionDatagramCodec> codec,
                       std::shared_ptr<MotionLaneDatagramBackend> backend, std::uint64_t initialCreditSequence,
                       std::uint64_t initialProbeSequence, std::shared_ptr<const ContinuousTimeSource> clock,
                       EventHandler onEvent, bool automaticPolling, std::function<void()> onLaneThread)
    : role_(role),
      codec_(std::move(codec)),
      backend_(std::move(backend)),
      clock_(std::move(clock)),
      onEvent_(std::move(onEvent)),
      automaticPolling_(automaticPolling),
      onLaneThread_(std::move(onLaneThread)),
      queue_(VELTRIN_APP_BUNDLE_IDENTIFIER ".motion-lane"),
      nextCreditSequence_(initialCreditSequence),
      nextProbeSequence_(initialProbeSequence) {}

MotionLane::~MotionLane() {
    // Released without a close: stop quietly, and still answer every motion send.
    std::map<std::uint64_t, SendCompletion> pending;
    bool closeBackend = false;
    onQueue([&] {
        if (timer_) timer_->cancel();
        timer_.reset();
        if (!isClosed_) {
            closeBackend = true;
            pending = std::move(pendingMotionSends_);
            pendingMotionSends_.clear();
        }
    });
    if (closeBackend) backend_->close();
    for (auto& [id, completion] : pending) {
        if (completion) completion(false);
    }
}

std::uint64_t MotionLane::nowMs() const { return clock_->now().nanoseconds / 1'000'000; }

bool MotionLane::activeHealth(std::uint64_t now) const {
    if (isClosed_ || !reliableConfirmation_ || !activeOfferSequence_ ||
        reliableConfirmation_->offerSequence != *activeOfferSequence_) {
        return false;
    }
    if (role_ == MotionLaneRole::satellite) {
        return latestProbe_ && youngerThan(now, latestProbe_->atMs, kProbeLifetimeMs);
    }
    return latestAck_ && youngerThan(now, latestAck_->atMs, kProbeLifetimeMs) && latestCredit_ &&
           youngerThan(now, latestCredit_->atMs, kCreditLifetimeMs);
}

void MotionLane::publishHealthChange(std::uint64_t now) {
    const bool health = activeHealth(now);
    if (health == lastPublishedHealth_) return;
    lastPublishedHealth_ = health;
    emit({MotionLaneEvent::ActiveHealthChanged{health}});
}

void MotionLane::emit(MotionLaneEvent event) {
    if (onEvent_) onEvent_(event);
}

void MotionLane::reject(MotionLaneRejection rejection, std::uint64_t now) {
    if (now < rejectionWindowStartMs_ || now - rejectionWindowStartMs_ >= 1000) {
        rejectionWindowStartMs_ = now;
        rejectionsInWindow_ = 0;
    }
    if (rejectionsInWindow_ >= maximumRejectionsPerSecond) return;
    ++rejectionsInWindow_;
    emit({MotionLaneEvent::Rejected{rejection}});
}

std::expected<void, MotionLaneFailure> MotionLane::beginOffer(std::uint64_t offerSequence,
                                                              std::optional<MotionLaneRouteToken> remoteRoute) {
    return onQueue([&]() -> std::expected<void, MotionLaneFailure> {
        if (isClosed_) return laneError(MotionLaneError::closed);
        if (offerSequence == 0) return laneError(MotionLaneError::zeroOfferSequence);
        if (activeOfferSequence_ && *activeOfferSequence_ >= offerSequence) return laneError(MotionLaneError::staleOffer);
        if (role_ == MotionLaneRole::host && !remoteRoute) return laneError(MotionLaneError::missingRemoteRoute);

        if (!backendStarted_) {
            backendStarted_ = true;
            std::weak_ptr<MotionLane> weak = weak_from_this();
            auto clock = clock_;
            auto backlog = receiveBacklog_;
            backend_->start([weak, clock, backlog, onLaneThread = onLaneThread_](Bytes datagram,
                                                                                MotionLaneRouteToken from) {
                const ContinuousInstant at = clock->now();  // the receive instant, read at once
                if (onLaneThread) onLaneThread();
                auto lane = weak.lock();
                if (!lane) return;
                // Each datagram costs the lane an opening attempt: beyond a bounded backlog
                // waiting for the lane's queue, datagrams are dropped and counted.
                if (backlog->waiting.fetch_add(1) >= maximumWaitingDatagrams) {
                    backlog->waiting.fetch_sub(1);
                    backlog->dropped.fetch_add(1);
                    return;
                }
                lane->queue_.async([weak, backlog, datagram = std::move(datagram), from = std::move(from), at]() mutable {
                    backlog->waiting.fetch_sub(1);
                    if (auto l = weak.lock()) {
                        if (l->onLaneThread_) l->onLaneThread_();
                        l->received(std::move(datagram), std::move(from), at);
                    }
                });
            });
        }

        const std::uint64_t now = nowMs();
        activeOfferSequence_ = offerSequence;
        configuredRemoteRoute_ = std::move(remoteRoute);
        authenticatedRoute_.reset();
        lastRouteHelloAtMs_.reset();
        nextCreditAtMs_.reset();
        sentCredits_.clear();
        pendingProbes_.clear();
        recentProbes_.clear();
        acknowledgedProbes_.clear();
        latestCredit_.reset();
        latestProbe_.reset();
        latestAck_.reset();
        readyCandidate_.reset();
        reliableConfirmation_.reset();
        authorityFence_.reset();
        publishHealthChange(now);

        if (role_ == MotionLaneRole::host) {
            if (auto sent = sendRouteHello(now); !sent) return sent;
        }
        if (!timer_ && automaticPolling_) {
            std::weak_ptr<MotionLane> weak = weak_from_this();
            timer_ = queue_.schedule(std::chrono::milliseconds(pollIntervalMs), std::chrono::milliseconds(pollIntervalMs),
                                     [weak] {
                                         if (auto lane = weak.lock()) {
                                             if (lane->onLaneThread_) lane->onLaneThread_();
                                             lane->poll();
                                         }
                                     });
        }
        return {};
    });
}

std::uint64_t MotionLane::droppedDatagramCount() const { return receiveBacklog_->dropped.load(); }

void MotionLane::poll() {
    onQueue([&] { pollAt(nowMs()); });
}

void MotionLane::pollAt(std::uint64_t now) {
    if (isClosed_ || !activeOfferSequence_) return;
    std::expected<void, MotionLaneFailure> sent;
    if (role_ == MotionLaneRole::satellite) {
        if (authenticatedRoute_ && (!nextCreditAtMs_ || now >= *nextCreditAtMs_)) sent = sendCredit(now);
    } else {
        const bool helloDue = !lastRouteHelloAtMs_ ||
                              (!latestCredit_ && (*lastRouteHelloAtMs_ > now || now - *lastRouteHelloAtMs_ >= kHelloIntervalMs));
        if (helloDue) sent = sendRouteHello(now);
    }
    prune(now);
    if (!sent) {
        closeLane(MotionLaneCloseReason::sequenceOverflow);
        return;
    }
    publishHealthChange(now);
}

void MotionLane::prune(std::uint64_t now) {
    auto probeTime = [](const ProbeRecord& r) { return r.atMs; };
    if (role_ == MotionLaneRole::host) {
        keepYoungerThan(pendingProbes_, now, kProbeLifetimeMs, probeTime);
        keepYoungerThan(acknowledgedProbes_, now, kProbeLifetimeMs, probeTime);
        if (latestCredit_ && !youngerThan(now, latestCredit_->atMs, kCreditLifetimeMs)) latestCredit_.reset();
        if (latestAck_ && !youngerThan(now, latestAck_->atMs, kProbeLifetimeMs)) {
            latestAck_.reset();
            readyCandidate_.reset();
        }
    } else {
        keepYoungerThan(sentCredits_, now, kCreditLifetimeMs, [](std::uint64_t at) { return at; });
        keepYoungerThan(recentProbes_, now, kProbeLifetimeMs, probeTime);
        if (latestProbe_ && !youngerThan(now, latestProbe_->atMs, kProbeLifetimeMs)) latestProbe_.reset();
    }
}

std::expected<void, MotionLaneFailure> MotionLane::sendRouteHello(std::uint64_t now) {
    if (!activeOfferSequence_ || !configuredRemoteRoute_) return laneError(MotionLaneError::notStarted);
    if (pendingControlSend_) return {};  // skipped: the next poll sends it
    auto sealed = codec_->seal(MotionDatagramKind::routeHello, *activeOfferSequence_, 0, 0, {});
    if (!sealed) return std::unexpected(MotionLaneFailure{sealed.error()});
    lastRouteHelloAtMs_ = now;
    sendControlDatagram(std::move(*sealed), *configuredRemoteRoute_);
    return {};
}

std::expected<void, MotionLaneFailure> MotionLane::sendCredit(std::uint64_t now) {
    if (!activeOfferSequence_ || !authenticatedRoute_) return {};
    if (pendingControlSend_) return {};  // skipped: the next poll sends it
    if (nextCreditSequence_ == std::numeric_limits<std::uint64_t>::max()) {
        return laneError(MotionLaneError::closed);  // counter exhausted: the caller closes the lane
    }
    const std::uint64_t sequence = ++nextCreditSequence_;
    auto sealed = codec_->seal(MotionDatagramKind::credit, *activeOfferSequence_, 0, 0, single(sequence));
    if (!sealed) return std::unexpected(MotionLaneFailure{sealed.error()});
    sentCredits_[sequence] = now;
    trimToLimit(sentCredits_);
    nextCreditAtMs_ = saturatingAdd(now, kCreditIntervalMs);
    sendControlDatagram(std::move(*sealed), *authenticatedRoute_);
    return {};
}

std::expected<void, MotionLaneFailure> MotionLane::sendProbe(std::uint64_t creditSequence, std::uint64_t now) {
    if (!activeOfferSequence_ || !configuredRemoteRoute_) return {};
    if (pendingControlSend_) return {};  // skipped: the next credit is probed
    if (nextProbeSequence_ == std::numeric_limits<std::uint64_t>::max()) return laneError(MotionLaneError::closed);
    const std::uint64_t probe = ++nextProbeSequence_;
    pendingProbes_[probe] = ProbeRecord{probe, creditSequence, now};
    trimToLimit(pendingProbes_);
    auto sealed = codec_->seal(MotionDatagramKind::probe, *activeOfferSequence_, 0, 0, pair(probe, creditSequence));
    if (!sealed) return std::unexpected(MotionLaneFailure{sealed.error()});
    sendControlDatagram(std::move(*sealed), *configuredRemoteRoute_);
    return {};
}

void MotionLane::sendControlDatagram(Bytes datagram, const MotionLaneRouteToken& route) {
    // At most one liveness datagram is in flight; the senders skip theirs while one is.
    if (pendingControlSend_) return;
    const std::uint64_t id = ++nextSendIdentifier_;
    pendingControlSend_ = id;
    // A backend that completes before send() returns (a refusal, or a test backend) is
    // answered here, at once: were its answer to hop back behind datagrams already queued
    // on the lane, those would find the datagram still in flight.
    struct InlineAnswer {
        std::mutex mutex;
        bool sendReturned = false;
        std::optional<bool> result;
    };
    auto answer = std::make_shared<InlineAnswer>();
    std::weak_ptr<MotionLane> weak = weak_from_this();
    backend_->send(std::move(datagram), route, [weak, id, answer](bool ok) {
        {
            std::lock_guard lock(answer->mutex);
            if (!answer->sendReturned) {
                answer->result = ok;
                return;
            }
        }
        auto lane = weak.lock();
        if (!lane) return;
        lane->queue_.async([weak, id, ok] {
            if (auto l = weak.lock()) l->controlDatagramCompleted(id, ok);
        });
    });
    std::optional<bool> inlineResult;
    {
        std::lock_guard lock(answer->mutex);
        answer->sendReturned = true;
        inlineResult = answer->result;
    }
    if (inlineResult) controlDatagramCompleted(id, *inlineResult);
}

void MotionLane::controlDatagramCompleted(std::uint64_t id, bool ok) {
    if (pendingControlSend_ != id) return;
    pendingControlSend_.reset();
    if (!ok && !isClosed_) closeLane(MotionLaneCloseReason::backendUnavailable);
}

void MotionLane::received(Bytes datagram, MotionLaneRouteToken from, ContinuousInstant at) {
    if (isClosed_ || !activeOfferSequence_) return;
    const std::uint64_t now = at.nanoseconds / 1'000'000;
    auto opened = codec_->open(datagram);
    if (!opened) {
        reject({Kind::invalidDatagram}, now);
        return;
    }
    if (opened->header.offerSequence != *activeOfferSequence_) {
        reject({MotionLaneRejection::StaleOffer{opened->header.offerSequence, *activeOfferSequence_}}, now);
        return;
    }
    const bool fromSatellite = role_ == MotionLaneRole::host;
    switch (opened->header.kind) {
    case MotionDatagramKind::routeHello:
        if (fromSatellite) return reject({Kind::unexpectedKind}, now);
        return receivedRouteHello(*opened, from, now);
    case MotionDatagramKind::credit:
        if (!fromSatellite) return reject({Kind::unexpectedKind}, now);
        return receivedCredit(*opened, from, now);
    case MotionDatagramKind::probe:
        if (fromSatellite) return reject({Kind::unexpectedKind}, now);
        return receivedProbe(*opened, from, now);
    case MotionDatagramKind::probeAck:
        if (!fromSatellite) return reject({Kind::unexpectedKind}, now);
        return receivedProbeAck(*opened, from, now);
    case MotionDatagramKind::motionData:
        if (fromSatellite) return reject({Kind::unexpectedKind}, now);
        return receivedMotion(*opened, from, at);
    }
}

void MotionLane::receivedRouteHello(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from,
                                    std::uint64_t now) {
    if (!d.payload.empty()) return reject({Kind::malformedPayload}, now);
    if (authenticatedRoute_) {
        if (*authenticatedRoute_ != from) return reject({Kind::unexpectedRoute}, now);
    } else {
        authenticatedRoute_ = from;
        nextCreditAtMs_ = now;
        emit({MotionLaneEvent::RouteAuthenticated{*activeOfferSequence_}});
        if (isClosed_) return;
    }
    if (!sendCredit(now)) closeLane(MotionLaneCloseReason::sequenceOverflow);
}

void MotionLane::receivedCredit(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from, std::uint64_t now) {
    if (configuredRemoteRoute_ != from) return reject({Kind::unexpectedRoute}, now);
    auto sequence = readSingle(d.payload);
    if (!sequence) return reject({Kind::malformedPayload}, now);
    latestCredit_ = CreditRecord{*sequence, now};
    if (!sendProbe(*sequence, now)) closeLane(MotionLaneCloseReason::sequenceOverflow);
}

void MotionLane::receivedProbe(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from, std::uint64_t now) {
    if (authenticatedRoute_ != from) return reject({Kind::unexpectedRoute}, now);
    auto sequences = readPair(d.payload);
    if (!sequences) return reject({Kind::malformedPayload}, now);
    const auto [probe, credit] = *sequences;
    auto sent = sentCredits_.find(credit);
    if (sent == sentCredits_.end() || !youngerThan(now, sent->second, kCreditLifetimeMs)) {
        return reject({Kind::staleCredit}, now);
    }
    latestProbe_ = ProbeRecord{probe, credit, now};
    recentProbes_[probe] = *latestProbe_;
    trimToLimit(recentProbes_);
    // While another liveness datagram is in flight the acknowledgement is skipped; the
    // host probes the next credit.
    if (activeOfferSequence_ && authenticatedRoute_ && !pendingControlSend_) {
        auto sealed = codec_->seal(MotionDatagramKind::probeAck, *activeOfferSequence_, 0, 0, pair(probe, credit));
        if (!sealed) {
            closeLane(MotionLaneCloseReason::sequenceOverflow);
            return;
        }
        sendControlDatagram(std::move(*sealed), *authenticatedRoute_);
    }
    publishHealthChange(now);
}

void MotionLane::receivedProbeAck(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from,
                                  std::uint64_t now) {
    if (configuredRemoteRoute_ != from) return reject({Kind::unexpectedRoute}, now);
    auto sequences = readPair(d.payload);
    if (!sequences) return reject({Kind::malformedPayload}, now);
    const auto [probe, credit] = *sequences;
    auto pending = pendingProbes_.extract(probe);  // consumed even when the checks below refuse it
    if (pending.empty() || pending.mapped().creditSequence != credit) return reject({Kind::staleProbe}, now);
    auto age = ageMs(now, pending.mapped().atMs);
    if (!age || *age > kProbeLifetimeMs - 1) return reject({Kind::staleProbe}, now);
    latestAck_ = ProbeRecord{probe, credit, now};
    acknowledgedProbes_[probe] = *latestAck_;
    trimToLimit(acknowledgedProbes_);
    if (activeOfferSequence_) {
        readyCandidate_ = MotionLaneReadyProof{*activeOfferSequence_, credit, probe};
        emit({MotionLaneEvent::ReadyCandidate{*readyCandidate_}});
        publishHealthChange(now);
    }
}

void MotionLane::receivedMotion(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from, ContinuousInstant at) {
    const std::uint64_t now = at.nanoseconds / 1'000'000;
    if (authenticatedRoute_ != from) return reject({Kind::unexpectedRoute}, now);
    if (!activeHealth(now)) return reject({Kind::inactiveHealth}, now);
    if (d.payload.size() < 8) return reject({Kind::malformedPayload}, now);
    ByteReader reader(d.payload);
    const std::uint64_t credit = *reader.u64();
    if (credit == 0) return reject({Kind::malformedPayload}, now);
    auto sent = sentCredits_.find(credit);
    std::optional<std::uint64_t> age = sent == sentCredits_.end() ? std::nullopt : ageMs(now, sent->second);
    if (!age || *age > kCreditLifetimeMs - 1) return reject({Kind::staleCredit}, now);
    auto expiresAt = at.advanced(kCreditLifetimeMs - *age);
    if (!expiresAt) return reject({Kind::staleCredit}, now);
    const MotionLaneAuthorityFence fence{d.header.epoch, d.header.leaseGeneration};
    if (!authorityFence_ || *authorityFence_ != fence) return reject({Kind::wrongAuthorityFence}, now);
    auto rest = reader.rest();
    emit({MotionLaneEvent::MotionData{Bytes(rest.begin(), rest.end()), fence, *expiresAt}});
}

void MotionLane::setAuthorityFence(std::optional<MotionLaneAuthorityFence> fence) {
    onQueue([&] { authorityFence_ = fence; });
}

void MotionLane::invalidateReliableConfirmation() {
    onQueue([&] {
        reliableConfirmation_.reset();
        publishHealthChange(nowMs());
    });
}

bool MotionLane::acceptReliableReady(const MotionLaneReadyProof& proof) {
    return onQueue([&] {
        const std::uint64_t now = nowMs();
        if (role_ != MotionLaneRole::satellite || activeOfferSequence_ != proof.offerSequence) return false;
        auto probe = recentProbes_.find(proof.probeSequence);
        if (probe == recentProbes_.end() || probe->second.creditSequence != proof.creditSequence) return false;
        auto age = ageMs(now, probe->second.atMs);
        if (!age || *age > kProbeLifetimeMs - 1) return false;
        reliableConfirmation_ = proof;
        publishHealthChange(now);
        return true;
    });
}

bool MotionLane::acceptReliableHealth(const MotionLaneReadyProof& proof) {
    return onQueue([&] {
        const std::uint64_t now = nowMs();
        if (role_ != MotionLaneRole::host || activeOfferSequence_ != proof.offerSequence) return false;
        auto ack = acknowledgedProbes_.find(proof.probeSequence);
        if (ack == acknowledgedProbes_.end() || ack->second.creditSequence != proof.creditSequence) return false;
        auto ackAge = ageMs(now, ack->second.atMs);
        if (!ackAge || *ackAge > kProbeLifetimeMs - 1) return false;
        auto creditAge = latestCredit_ ? ageMs(now, latestCredit_->atMs) : std::nullopt;
        if (!creditAge || *creditAge > kCreditLifetimeMs - 1) return false;
        reliableConfirmation_ = proof;
        publishHealthChange(now);
        return true;
    });
}

std::expected<void, MotionLaneFailure> MotionLane::sendMotion(Bytes payload, MotionLaneAuthorityFence fence,
                                                              SendCompletion completion) {
    return onQueue([&]() -> std::expected<void, MotionLaneFailure> {
        if (isClosed_) return laneError(MotionLaneError::closed);
        if (!activeOfferSequence_) return laneError(MotionLaneError::notStarted);
        if (role_ == MotionLaneRole::satellite) return laneError(MotionLaneError::wrongRole);
        if (!authorityFence_ || *authorityFence_ != fence) return laneError(MotionLaneError::wrongAuthorityFence);
        const std::uint64_t now = nowMs();
        auto creditAge = latestCredit_ ? ageMs(now, latestCredit_->atMs) : std::nullopt;
        if (!activeHealth(now) || !creditAge || *creditAge > kCreditLifetimeMs - 1) {
            return laneError(MotionLaneError::inactiveHealth);
        }
        if (!configuredRemoteRoute_) return laneError(MotionLaneError::notStarted);

        ByteWriter body(8 + payload.size());
        body.u64(latestCredit_->sequence);
        body.raw(payload);
        auto sealed = codec_->seal(MotionDatagramKind::motionData, *activeOfferSequence_, fence.epoch,
                                   fence.generation, body.bytes());
        if (!sealed) return std::unexpected(MotionLaneFailure{sealed.error()});

        const std::uint64_t id = ++nextSendIdentifier_;
        pendingMotionSends_.emplace(id, std::move(completion));
        std::weak_ptr<MotionLane> weak = weak_from_this();
        backend_->send(std::move(*sealed), *configuredRemoteRoute_, [weak, id](bool ok) {
            auto lane = weak.lock();
            if (!lane) return;
            lane->queue_.async([weak, id, ok] {
                auto l = weak.lock();
                if (!l) return;
                auto entry = l->pendingMotionSends_.extract(id);
                if (entry.empty()) return;
                if (!ok) l->closeLane(MotionLaneCloseReason::backendUnavailable);
                if (entry.mapped()) entry.mapped()(ok);
            });
        });
        return {};
    });
}

MotionLaneSnapshot MotionLane::snapshot() {
    return onQueue([&] {
        return MotionLaneSnapshot{activeOfferSequence_,
                                  role_ == MotionLaneRole::satellite && authenticatedRoute_.has_value(),
                                  readyCandidate_,
                                  activeHealth(nowMs()),
                                  authorityFence_,
                                  isClosed_};
    });
}

void MotionLane::close(MotionLaneCloseReason reason) {
    onQueue([&] { closeLane(reason); });
}

void MotionLane::closeLane(MotionLaneCloseReason reason) {
    if (isClosed_) return;
    isClosed_ = true;
    reliableConfirmation_.reset();
    readyCandidate_.reset();
    authorityFence_.reset();
    if (lastPublishedHealth_) {
        lastPublishedHealth_ = false;
        emit({MotionLaneEvent::ActiveHealthChanged{false}});
    }
    if (timer_) timer_->cancel();
    timer_.reset();
    pendingControlSend_.reset();
    auto pending = std::move(pendingMotionSends_);
    pendingMotionSends_.clear();
    backend_->close();
    emit({MotionLaneEvent::Closed{reason}});
    for (auto& [id, completion] : pending) {
        if (completion) completion(false);
    }
}

}  // namespace veltrin

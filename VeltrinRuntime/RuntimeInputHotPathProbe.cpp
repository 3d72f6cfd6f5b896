// The capture suppression probe: a probe-mode tap, one private zero motion, and the
// tap's word that it saw and swallowed exactly that event.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "Toolkit/Crypto.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

namespace veltrin {

struct RuntimeInputHotPath::ProbeRun {
    std::string token;
    CapturedEventRecord event;
    std::int64_t pollLimit = 0;
    std::chrono::nanoseconds pollInterval{0};
    std::atomic<bool> cancelled{false};

    // The private source: posted from the worker, released by whoever answers.
    std::mutex posterLock;
    std::unique_ptr<CaptureProbePosting> poster;

    // The worker's polling state.
    int phase = 1;
    std::int64_t polls = 0;
    std::shared_ptr<SerialQueue::Timer> timer;

    void releasePoster() {
        std::lock_guard guard(posterLock);
        if (poster) poster->release();
        poster.reset();
    }
};

namespace {

using ProbeIssue = InputPermissionIssue;

// A handle for a probe answered before it began: there is nothing to cancel.
class AnsweredProbeHandle final : public RuntimeInputHotPath::ProbeHandle {
public:
    void cancel() override {}
};

// r + 1 for r drawn below 2^64 − 1: never 0.
std::optional<std::uint64_t> makeProbeMarker() {
    const auto bytes = crypto::secureRandomBytes(sizeof(std::uint64_t));
    if (!bytes || bytes->size() != sizeof(std::uint64_t)) return std::nullopt;
    std::uint64_t r = 0;
    std::memcpy(&r, bytes->data(), sizeof r);
    if (r == std::numeric_limits<std::uint64_t>::max()) r = 0;
    return r + 1;
}

}  // namespace

class RuntimeInputHotPathProbeHandle final : public RuntimeInputHotPath::ProbeHandle {
public:
    RuntimeInputHotPathProbeHandle(std::weak_ptr<RuntimeInputHotPath> hotPath,
                                   std::shared_ptr<RuntimeInputHotPath::ProbeRun> run)
        : hotPath_(std::move(hotPath)), run_(std::move(run)) {}

    void cancel() override {
        run_->cancelled = true;
        if (const auto self = hotPath_.lock()) {
            self->cleanUpProbe(run_->token);
            self->probeState_.complete(run_->token, ProbeIssue::operationCancelled);
        }
    }

private:
    std::weak_ptr<RuntimeInputHotPath> hotPath_;
    std::shared_ptr<RuntimeInputHotPath::ProbeRun> run_;
};

void RuntimeInputHotPath::setProbePolling(std::int64_t limit, std::chrono::nanoseconds interval) {
    std::lock_guard guard(lock_);
    probePollLimit_ = std::max<std::int64_t>(limit, 0);
    probePollInterval_ = std::max(interval, std::chrono::nanoseconds(0));
}

void RuntimeInputHotPath::setProbeOverridesForTesting(ProbeEventDeliveryOverride delivery,
                                                      std::function<void()> willStart) {
    std::lock_guard guard(lock_);
    probeEventDeliveryOverride_ = std::move(delivery);
    probeWillStartOverride_ = std::move(willStart);
}

std::shared_ptr<RuntimeInputHotPath::ProbeHandle> RuntimeInputHotPath::checkCaptureSuppression(
    ProbeCompletion completion) {
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    const auto answer = [completion = std::move(completion), answered](const InputCapabilityStatus& status) {
        if (!answered->exchange(true)) completion(status);
    };
    const auto refuse = [&](ProbeIssue issue) -> std::shared_ptr<ProbeHandle> {
        answer(InputCapabilityStatus::error(issue));
        return std::make_shared<AnsweredProbeHandle>();
    };
    if (!eventTapSource_ || !probePosterFactory_) return refuse(ProbeIssue::captureProbeFailed);

    auto run = std::make_shared<ProbeRun>();
    run->token = makeLowercaseUuid();
    {
        std::lock_guard guard(lock_);
        if (activeSession_ || preparingProbeToken_) return refuse(ProbeIssue::operationInProgress);
        preparingProbeToken_ = run->token;
        run->pollLimit = probePollLimit_;
        run->pollInterval = probePollInterval_;
    }
    const auto dropReservation = [&] {
        std::lock_guard guard(lock_);
        if (preparingProbeToken_ == run->token) preparingProbeToken_.reset();
    };

    // Built after the reservation, so that only one probe's private source exists at a time.
    std::optional<VeltrinPrivateProbeIdentity> identity;
    run->poster = probePosterFactory_();
    if (const auto marker = makeProbeMarker(); marker && run->poster) {
        if (const auto record = run->poster->prepare(*marker)) {
            run->event = *record;
            identity = VeltrinPrivateProbeIdentity::derive(*record, *marker);
        }
    }
    if (!identity) {
        run->releasePoster();
        dropReservation();
        return refuse(ProbeIssue::captureProbeFailed);
    }

    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    const bool begun = probeState_.begin(run->token, *identity, [weak, run, answer](std::optional<ProbeIssue> issue) {
        const auto self = weak.lock();
        if (self) self->cleanUpProbe(run->token);
        run->releasePoster();
        if (!self || run->cancelled) {
            answer(InputCapabilityStatus::error(ProbeIssue::operationCancelled));
        } else {
            answer(issue ? InputCapabilityStatus::error(*issue) : InputCapabilityStatus::granted());
        }
    });
    if (!begun) {
        run->releasePoster();
        dropReservation();
        return refuse(ProbeIssue::operationInProgress);
    }
    auto handle = std::make_shared<RuntimeInputHotPathProbeHandle>(weak, run);
    startProbe(run);
    return handle;
}

void RuntimeInputHotPath::startProbe(const std::shared_ptr<ProbeRun>& run) {
    std::function<void()> willStart;
    {
        std::lock_guard guard(lock_);
        willStart = probeWillStartOverride_;
    }
    if (willStart) willStart();
    bool started = false;
    {
        // The tap is started outside the hot-path mutex (its start completes under the tap
        // source's lock); the control lock keeps a session's start from crossing it.
        std::lock_guard tapControl(tapControlLock_);
        {
            std::lock_guard guard(lock_);
            started = preparingProbeToken_ == run->token && !activeSession_;
        }
        if (started) eventTapSource_->start(EventTapOperatingMode::preparingControlProbe);
    }
    if (!started) {
        probeState_.complete(run->token, ProbeIssue::operationCancelled);
        return;
    }
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    worker_.async([weak, run] {
        const auto self = weak.lock();
        if (!self) return;
        const auto interval = std::max(run->pollInterval, std::chrono::nanoseconds(std::chrono::microseconds(1)));
        // The timer holds the run weakly: the run owns the timer.
        const std::weak_ptr<ProbeRun> weakRun = run;
        run->timer = self->worker_.schedule(interval, interval, [weak, weakRun] {
            const auto owner = weak.lock();
            const auto current = weakRun.lock();
            if (owner && current) owner->pollProbe(current);
        });
        self->pollProbe(run);
    });
}

// One poll, on the worker queue. Phase 1 waits for the probe-mode tap to run, then posts
// the probe; phase 2 waits for the tap to swallow it.
void RuntimeInputHotPath::pollProbe(const std::shared_ptr<ProbeRun>& run) {
    const auto finish = [&](std::optional<ProbeIssue> issue) {
        if (run->timer) run->timer->cancel();
        run->timer.reset();
        run->phase = 0;
        if (issue) probeState_.complete(run->token, *issue);
    };
    if (run->phase == 0) return;
    if (!probeState_.isPending(run->token)) return finish(std::nullopt);

    if (run->phase == 1) {
        if (!eventTapSource_->isRunning()) {
            if (run->polls >= run->pollLimit) return finish(ProbeIssue::captureTapStartFailed);
            ++run->polls;
            return;
        }
        run->phase = 2;
        run->polls = 0;
        ProbeEventDeliveryOverride deliver;
        {
            std::lock_guard guard(lock_);
            deliver = probeEventDeliveryOverride_;
        }
        bool posted = true;
        if (deliver) {
            const auto source = eventTapSource_;
            const auto event = run->event;
            deliver([source, event] { return source->deliverForTesting(event.type, event); });
        } else {
            std::lock_guard guard(run->posterLock);
            posted = run->poster && run->poster->post();
        }
        if (!posted) return finish(ProbeIssue::captureProbeFailed);
    }
    if (run->polls >= run->pollLimit) return finish(ProbeIssue::captureProbeNotObserved);
    ++run->polls;
}

void RuntimeInputHotPath::cleanUpProbe(const std::string& token) {
    std::lock_guard tapControl(tapControlLock_);
    bool stopTap = false;
    {
        std::lock_guard guard(lock_);
        if (preparingProbeToken_ != token) return;
        preparingProbeToken_.reset();
        // A session that became active owns the tap now.
        stopTap = !activeSession_;
    }
    if (stopTap) eventTapSource_->stop();
}

}  // namespace veltrin

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "RovoriMetrics/Journal.hpp"
#include "Toolkit/DetachedTaskPool.hpp"

// The host's measurement session in the journal: a start when measurement becomes ready, a
// heartbeat at most every five minutes while it stays ready, an end when it is lost. A write
// that fails halts the journal and pauses measuring, when the writer tells of it: a queued
// write tells later. A satellite writes none of these.

namespace veltrin {

namespace {

constexpr double measurementHeartbeatIntervalMs = 300'000;

}  // namespace

void RovoriRuntimeCore::updateMeasurementSession(bool ready, double nowMs) {
    if (role != RuntimeRole::host) return;
    const auto clearLastDecision = [this] {
        lastSwitchDecisionID.reset();
        lastSwitchDecisionAtMs.reset();
        lastDecisionMarked = false;
    };
    if (mode_.kind() == RuntimeMode::Case::measuring && ready && !journalHalted) {
        if (measurementSessionOpen) {
            if (nowMs - lastMeasurementHeartbeatAtMs >= measurementHeartbeatIntervalMs &&
                appendJournal(JournalEntry(nowMs, JournalEntry::Kind::heartbeat))) {
                lastMeasurementHeartbeatAtMs = nowMs;
            }
            return;
        }
        clearLastDecision();
        if (!appendJournal(JournalEntry(nowMs, JournalEntry::Kind::sessionStart))) return;  // halted
        // Evidence from before the session never counts toward a latency.
        evidenceClock.reset("local", nowMs);
        evidenceClock.reset("remote", nowMs);
        measurementSessionOpen = true;
        lastMeasurementHeartbeatAtMs = nowMs;
        return;
    }
    if (!measurementSessionOpen) return;
    appendJournal(JournalEntry(nowMs, JournalEntry::Kind::sessionEnd));
    evidenceClock.reset("local", nowMs);
    evidenceClock.reset("remote", nowMs);
    measurementSessionOpen = false;
    lastMeasurementHeartbeatAtMs = -std::numeric_limits<double>::infinity();
    clearLastDecision();
}

bool RovoriRuntimeCore::appendJournal(const JournalEntry& entry) {
    if (!journal) {
        handleJournalFailure("journal no disponible");
        return false;
    }
    // A writer with a queue of its own takes the entry without making this executor wait for
    // the disk: a write that fails comes back here later and halts the journal then, unless
    // this writer was replaced meanwhile. The report takes the entry as it is queued.
    const std::weak_ptr<JournalWriting> writer = journal;
    const std::shared_ptr<MainExecutorLifeline> lifeline = mainExecutor_.lifeline();
    const std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    const auto failedLater = [writer, lifeline, weakSelf](const JournalError& error) {
        lifeline->async([writer, weakSelf, text = description(error)] {
            const std::shared_ptr<RovoriRuntimeCore> self = weakSelf.lock();
            if (!self || self->journalHalted || !self->journal) return;
            if (writer.owner_before(self->journal) || self->journal.owner_before(writer)) return;
            self->handleJournalFailure(text);
            self->publishSnapshot();
        });
    };
    if (!journal->appendWithoutWaiting(entry, failedLater)) {
        if (auto written = journal->append(entry); !written) {
            handleJournalFailure(description(written.error()));
            return false;
        }
    }
    journalReport.append(entry);
    return true;
}

asio::awaitable<std::expected<void, RuntimeError>> RovoriRuntimeCore::markLastDecisionFalse() {
    auto keepAlive = shared_from_this();
    if (role != RuntimeRole::host || !measurementSessionOpen || !lastSwitchDecisionID || lastDecisionMarked) {
        co_return std::unexpected(RuntimeError::noMarkableDecision());
    }
    const JournalEntry mark(deps.clock(), JournalEntry::Kind::falseMark, *lastSwitchDecisionID);
    if (!journal) {
        handleJournalFailure("journal no disponible");
        publishSnapshot();
        co_return std::unexpected(lastError.value_or(RuntimeError::journalFailed("journal no disponible")));
    }
    // The person waits for the mark to be written; this executor does not: the write runs on
    // the detached pool, after every entry queued before it. Marked meanwhile, so a second
    // request finds nothing to mark.
    lastDecisionMarked = true;
    const std::shared_ptr<JournalWriting> writer = journal;
    const auto write = [&writer, &mark] { return writer->append(mark); };
    const std::expected<void, JournalError> written = co_await runDetached(write);
    if (written) {
        if (journal == writer) journalReport.append(mark);
        publishSnapshot();
        co_return std::expected<void, RuntimeError>{};
    }
    if (journal == writer && !journalHalted) handleJournalFailure(description(written.error()));
    publishSnapshot();
    co_return std::unexpected(RuntimeError::journalFailed(description(written.error())));
}

void RovoriRuntimeCore::handleJournalFailure(const std::string& message) {
    closeInputControlPlane(SafetyReason::userRequest, "the journal failed");
    cancelRemoteHealthExpiry();
    const bool wasMeasuring = mode_.kind() == RuntimeMode::Case::measuring;
    journalHalted = true;
    measurementActivationPending = false;
    // No end entry is attempted: the journal cannot be written.
    measurementSessionOpen = false;
    lastMeasurementHeartbeatAtMs = -std::numeric_limits<double>::infinity();
    lastSwitchDecisionID.reset();
    lastSwitchDecisionAtMs.reset();
    lastDecisionMarked = false;
    lastError = RuntimeError::journalFailed(message);
    if (!wasMeasuring) return;
    mode_ = RuntimeMode::paused(PauseContext::journalFailure);

    // Camera events still queued are dropped from here on.
    const std::uint64_t stopGeneration = ++journalFailureStopGeneration;
    acceptedCameraGeneration = 0;
    detachCameraPreview();
    resetCameraLiveness();

    // Only the latest of these stops publishes; a stop or a later start fences it.
    TaskCancellation cancellation;
    journalFailureCameraStopTask = cancellation;
    auto done = std::make_shared<OneShotValue<bool>>();
    journalFailureCameraStopDone = done;
    // Takes everything as parameters: a coroutine keeps those, never the closure's captures.
    auto stopTask = [](std::shared_ptr<RovoriRuntimeCore> self, std::uint64_t generation, TaskCancellation cancelled,
                       std::shared_ptr<OneShotValue<bool>> ended) -> asio::awaitable<void> {
        if (!cancelled.isCancelled() && self->journalFailureStopGeneration == generation &&
            self->mode_.kind() != RuntimeMode::Case::stopping) {
            co_await self->stopCamera();
            if (self->journalFailureStopGeneration == generation) self->publishSnapshot();
        }
        ended->resolve(true);
    };
    spawnOnMain([stopTask, stopGeneration, cancellation, done](std::shared_ptr<RovoriRuntimeCore> self) {
        return stopTask(std::move(self), stopGeneration, cancellation, done);
    });
}

}  // namespace veltrin

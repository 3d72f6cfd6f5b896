#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <thread>

#include "tests/VeltrinRuntime/RuntimeInputHotPathHarness.hpp"
#include "tests/VeltrinRuntime/Support/InMemoryEventTapBackend.hpp"

namespace veltrin {
namespace {

using namespace hot_path_test;
using namespace std::chrono_literals;
using Issue = InputPermissionIssue;

// A private source that makes the probe event in memory; the tap sees it only when the
// test's delivery hands it over.
class MemoryProbePoster final : public CaptureProbePosting {
public:
    explicit MemoryProbePoster(std::shared_ptr<std::atomic<int>> released) : released_(std::move(released)) {}
    std::optional<CapturedEventRecord> prepare(std::uint64_t marker) override {
        CapturedEventRecord record{};
        record.type = captured_event_type::mouseMoved;
        record.sourceStateID = 7;
        record.sourceUnixProcessID = ::getpid();
        record.sourceUserData = marker;
        return record;
    }
    bool post() override { return true; }
    void release() override { released_->fetch_add(1); }

private:
    std::shared_ptr<std::atomic<int>> released_;
};

// The answers of one probe, from any thread.
struct Answers {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<InputCapabilityStatus> statuses;

    RuntimeInputHotPath::ProbeCompletion completion() {
        return [this](const InputCapabilityStatus& status) {
            std::lock_guard guard(lock);
            statuses.push_back(status);
            changed.notify_all();
        };
    }
    std::optional<InputCapabilityStatus> wait() {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, 30s, [&] { return !statuses.empty(); })) return std::nullopt;
        return statuses.front();
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return statuses.size();
    }
};

struct ProbeRig {
    std::shared_ptr<runtime_test::InMemoryEventTapBackend> backend =
        std::make_shared<runtime_test::InMemoryEventTapBackend>();
    std::shared_ptr<runtime_test::SettableHIDStateReader> reader = std::make_shared<runtime_test::SettableHIDStateReader>();
    std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
    HostRig rig{backend, reader, [released = released] { return std::make_unique<MemoryProbePoster>(released); }};
    std::atomic<bool> observe{true};

    ProbeRig() {
        rig.hotPath->setProbePolling(50, 1ms);
        rig.hotPath->setProbeOverridesForTesting(
            [this](const std::function<bool()>& deliver) {
                if (observe) deliver();
            },
            {});
    }
    std::uint64_t lastStart() { return backend->starts().back(); }
};

TEST(RuntimeInputHotPathProbeTest, EachOutcomeIsAnsweredOnceAndTheProbeTapIsStopped) {
    struct Row {
        const char* name;
        bool tapStarts;
        bool observed;
        InputCapabilityStatus expected;
    };
    const std::vector<Row> rows{
        {"granted", true, true, InputCapabilityStatus::granted()},
        {"tap never starts", false, true, InputCapabilityStatus::error(Issue::captureTapStartFailed)},
        {"swallowed elsewhere", true, false, InputCapabilityStatus::error(Issue::captureProbeNotObserved)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProbeRig probe;
        probe.observe = row.observed;
        Answers answers;
        const auto handle = probe.rig.hotPath->checkCaptureSuppression(answers.completion());
        ASSERT_EQ(probe.backend->starts().size(), 1u);
        const auto generation = probe.lastStart();
        EXPECT_EQ(probe.rig.hotPath->eventTapSource()->requestedMode(), EventTapOperatingMode::preparingControlProbe);
        if (row.tapStarts) probe.backend->complete(generation, true);
        EXPECT_EQ(answers.wait(), row.expected);
        EXPECT_EQ(probe.backend->stops(), std::vector<std::uint64_t>{generation});
        EXPECT_EQ(probe.released->load(), 1);

        // Late answers change nothing: an observation after the time-out, a cancellation.
        if (row.tapStarts) {
            CapturedEventRecord late{};
            late.type = captured_event_type::mouseMoved;
            probe.backend->deliver(generation, late);
        }
        handle->cancel();
        probe.rig.hotPath->waitForWorkerForTesting();
        EXPECT_EQ(answers.count(), 1u);
    }
}

TEST(RuntimeInputHotPathProbeTest, OneProbeAtATimeAndNoneDuringASession) {
    ProbeRig probe;
    Answers first;
    const auto handle = probe.rig.hotPath->checkCaptureSuppression(first.completion());
    Answers second;
    probe.rig.hotPath->checkCaptureSuppression(second.completion());
    EXPECT_EQ(second.wait(), InputCapabilityStatus::error(Issue::operationInProgress));
    EXPECT_EQ(first.count(), 0u);
    EXPECT_EQ(probe.backend->starts().size(), 1u);

    // Cancelling mid-poll answers cancelled and stops the probe tap.
    handle->cancel();
    EXPECT_EQ(first.wait(), InputCapabilityStatus::error(Issue::operationCancelled));
    EXPECT_EQ(probe.backend->stops().size(), 1u);

    probe.rig.activateHost();
    const auto starts = probe.backend->starts().size();
    Answers during;
    probe.rig.hotPath->checkCaptureSuppression(during.completion());
    EXPECT_EQ(during.wait(), InputCapabilityStatus::error(Issue::operationInProgress));
    EXPECT_EQ(probe.backend->starts().size(), starts);

    HostRig bare;  // no private source can be made
    Answers unbuilt;
    bare.hotPath->checkCaptureSuppression(unbuilt.completion());
    EXPECT_EQ(unbuilt.wait(), InputCapabilityStatus::error(Issue::captureProbeFailed));
}

// A session activated during a probe takes the tap: the probe answers cancelled and its
// clean-up leaves the session's tap running.
TEST(RuntimeInputHotPathProbeTest, ActivationDuringAProbeCancelsItAndKeepsTheSessionTap) {
    ProbeRig probe;
    // The probe stays unanswered until the session takes the tap, however slowly this thread runs.
    probe.observe = false;
    probe.rig.hotPath->setProbePolling(1'000'000, 1ms);
    Answers answers;
    probe.rig.hotPath->checkCaptureSuppression(answers.completion());
    const auto probeGeneration = probe.lastStart();
    probe.backend->complete(probeGeneration, true);
    probe.rig.activateHost();
    EXPECT_EQ(answers.wait(), InputCapabilityStatus::error(Issue::operationCancelled));
    const auto sessionGeneration = probe.lastStart();
    EXPECT_NE(sessionGeneration, probeGeneration);
    probe.backend->complete(sessionGeneration, true);
    probe.rig.hotPath->waitForWorkerForTesting();
    EXPECT_EQ(probe.backend->stops(), std::vector<std::uint64_t>{probeGeneration});
    EXPECT_TRUE(probe.rig.hotPath->hostTapIsRunning(session()));
    EXPECT_EQ(probe.rig.hotPath->eventTapSource()->requestedMode(), EventTapOperatingMode::activeControl);
}

// A HID state reader that stops inside the baseline of a tap start until released.
class LatchedReader final : public HeldInputStateReading {
public:
    bool keyState(std::uint16_t) const override { return false; }
    bool buttonState(std::uint32_t) const override { return false; }
    std::uint64_t flagsState() const override {
        std::unique_lock guard(lock_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_; });
        return 0;
    }
    bool waitEntered() const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 30s, [&] { return entered_; });
    }
    void release() {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable bool entered_ = false;
    bool released_ = false;
};

// A session's tap start still installing its baseline (under the tap source's lock) while
// the session ends and a probe begins: both finish.
TEST(RuntimeInputHotPathProbeConcurrencyTest, AProbeAfterADeactivationWithALatchedInstallFinishes) {
    auto backend = std::make_shared<runtime_test::InMemoryEventTapBackend>();
    auto reader = std::make_shared<LatchedReader>();
    auto released = std::make_shared<std::atomic<int>>(0);
    HostRig rig{backend, reader, [released] { return std::make_unique<MemoryProbePoster>(released); }};
    rig.hotPath->setProbePolling(20, 1ms);
    rig.activateHost();
    const auto generation = backend->starts().at(0);
    auto install = std::async(std::launch::async, [&] { backend->complete(generation, true); });
    ASSERT_TRUE(reader->waitEntered());

    Answers answers;
    std::shared_ptr<RuntimeInputHotPath::ProbeHandle> handle;
    auto sessionEnd = std::async(std::launch::async, [&] {
        rig.hotPath->deactivate(std::nullopt);
        handle = rig.hotPath->checkCaptureSuppression(answers.completion());
    });
    std::this_thread::sleep_for(20ms);
    reader->release();
    ASSERT_EQ(install.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(sessionEnd.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(answers.wait().has_value());  // the probe's tap never installs: it answers
    if (handle) handle->cancel();
    EXPECT_EQ(answers.count(), 1u);
}

}  // namespace
}  // namespace veltrin

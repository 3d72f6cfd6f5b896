// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

// Before any header that includes Xlib, whose macros would break it.
#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

#include "Platform/X11Host/X11CaptureProbePoster.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11Host/X11HeldInputStateReader.hpp"
#include "Platform/X11Host/X11EventTapBackend.hpp"
#include "XvfbServer.hpp"

// Last: Xlib's macros would break the runtime's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// The master pointers that carry the probe's name.
int probeMasterCount(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return -1;
    int count = 0, found = 0;
    XIDeviceInfo* devices = XIQueryDevice(connection->display(), XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XIMasterPointer &&
            std::string(devices[i].name) == std::string(X11CaptureProbePoster::masterName) + " pointer") {
            ++found;
        }
    }
    XIFreeDeviceInfo(devices);
    return found;
}

// A master of the probe's name, as a run that died without its clean-up leaves it.
bool addLeftoverMaster(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return false;
    std::string name = X11CaptureProbePoster::masterName;
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = name.data();
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(connection->display(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    return connection->sync();
}

// The live backend, counting the runs that have not ended yet, so that a test can wait for
// every tap thread to let go of the server before the server goes away.
class CountingBackend final : public EventTapBackend {
public:
    explicit CountingBackend(X11EventTapOptions options) : live_(std::move(options)) {}
    void start(std::uint64_t generation, std::shared_ptr<EventTapCallbackContext> context, Completion completion,
               Termination termination) override {
        {
            std::lock_guard guard(state_->lock);
            ++state_->running;
        }
        const auto state = state_;
        const auto ended = [state] {
            std::lock_guard guard(state->lock);
            --state->running;
            state->changed.notify_all();
        };
        live_.start(
            generation, std::move(context),
            [completion, ended](std::uint64_t g, bool installed) {
                completion(g, installed);
                if (!installed) ended();
            },
            [termination, ended](std::uint64_t g, bool expected) {
                termination(g, expected);
                ended();
            });
    }
    void stop(std::uint64_t generation) override { live_.stop(generation); }
    bool waitAllEnded() {
        std::unique_lock guard(state_->lock);
        return state_->changed.wait_for(guard, 30s, [&] { return state_->running == 0; });
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    X11EventTapBackend live_;
};

// The probe's own source, whose pointer another client grabs as soon as it exists.
class GrabbedProbePoster final : public CaptureProbePosting {
public:
    GrabbedProbePoster(const std::string& displayName, std::shared_ptr<X11Connection> other,
                       std::shared_ptr<std::atomic<bool>> grabbed)
        : poster_(displayName), other_(std::move(other)), grabbed_(std::move(grabbed)) {}
    std::optional<CapturedEventRecord> prepare(std::uint64_t marker) override {
        auto record = poster_.prepare(marker);
        const auto identity = record ? VeltrinPrivateProbeIdentity::derive(*record, marker) : std::nullopt;
        if (!identity) return record;
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_Motion);
        XIEventMask eventMask{static_cast<int>(identity->sourceStateID), static_cast<int>(sizeof mask), mask};
        const bool held = XIGrabDevice(other_->display(), static_cast<int>(identity->sourceStateID),
                                       DefaultRootWindow(other_->display()), CurrentTime, None, XIGrabModeAsync,
                                       XIGrabModeAsync, False, &eventMask) == GrabSuccess;
        grabbed_->store(held && other_->sync());
        return record;
    }
    bool post() override { return poster_.post(); }
    void release() override { poster_.release(); }

private:
    X11CaptureProbePoster poster_;
    std::shared_ptr<X11Connection> other_;
    std::shared_ptr<std::atomic<bool>> grabbed_;
};

class X11CaptureProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRIN_REQUIRE_XVFB(display);
        displayName_ = display;
        clock_ = std::make_shared<MachContinuousTimeSource>();
        const std::string name = displayName_;
        X11EventTapOptions options;
        options.displayName = name;
        backend_ = std::make_shared<CountingBackend>(options);
        hotPath_ = RuntimeInputHotPath::make({
            std::make_shared<HostInputRouter>(1, PanicShortcut::recommended()),
            nullptr,
            backend_,
            std::make_shared<X11HeldInputStateReader>(name),
            clock_,
            [this, name]() -> std::unique_ptr<CaptureProbePosting> {
                if (grabber_) return std::make_unique<GrabbedProbePoster>(name, grabber_, probeDeviceGrabbed_);
                return std::make_unique<X11CaptureProbePoster>(name);
            },
            nullptr,
        });
    }

    std::optional<InputCapabilityStatus> probe() {
        std::mutex lock;
        std::condition_variable done;
        std::optional<InputCapabilityStatus> answer;
        const auto handle = hotPath_->checkCaptureSuppression([&](const InputCapabilityStatus& status) {
            std::lock_guard guard(lock);
            answer = status;
            done.notify_all();
        });
        std::unique_lock guard(lock);
        done.wait_for(guard, 30s, [&] { return answer.has_value(); });
        return answer;
    }

    void TearDown() override {
        if (backend_) {
            EXPECT_TRUE(backend_->waitAllEnded());
        }
    }

    std::string displayName_;
    // When set, this other client grabs the probe's pointer before the tap can.
    std::shared_ptr<X11Connection> grabber_;
    std::shared_ptr<std::atomic<bool>> probeDeviceGrabbed_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CountingBackend> backend_;
    std::shared_ptr<const ContinuousTimeSource> clock_;
    std::shared_ptr<RuntimeInputHotPath> hotPath_;
};

// The probe's zero motion reaches the probe-mode tap, which swallows it; the private master
// (and one left by an earlier run) is gone afterwards, and so is the probe's tap.
TEST_F(X11CaptureProbeTest, TheProbeIsSwallowedAndLeavesNothingBehind) {
    ASSERT_TRUE(addLeftoverMaster(displayName_));
    ASSERT_EQ(probeMasterCount(displayName_), 1);
    EXPECT_EQ(probe(), InputCapabilityStatus::granted());
    EXPECT_EQ(probeMasterCount(displayName_), 0);
    EXPECT_FALSE(hotPath_->eventTapSource()->isRunning());
    EXPECT_EQ(probe(), InputCapabilityStatus::granted());  // and again
}

// A probe-mode tap that cannot grab the probe's pointer never runs: the probe reports that its
// tap did not start, and its private master is gone afterwards.
TEST_F(X11CaptureProbeTest, ARefusedGrabOfTheProbesPointerIsATapThatDidNotStart) {
    grabber_ = X11Connection::open(displayName_);
    ASSERT_NE(grabber_, nullptr);
    EXPECT_EQ(probe(), InputCapabilityStatus::error(InputPermissionIssue::captureTapStartFailed));
    EXPECT_TRUE(probeDeviceGrabbed_->load());
    EXPECT_FALSE(hotPath_->eventTapSource()->isRunning());
    EXPECT_EQ(probeMasterCount(displayName_), 0);

    grabber_.reset();
    EXPECT_EQ(probe(), InputCapabilityStatus::granted());
}

}  // namespace
}  // namespace veltrin

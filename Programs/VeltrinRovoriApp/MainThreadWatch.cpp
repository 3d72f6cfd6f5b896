#include "Programs/VeltrinRovoriApp/MainThreadWatch.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QTimer>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/QtMainExecutor.hpp"
#include "VeltrinRuntime/Input/InputRuntimeState.hpp"

namespace veltrin {

namespace {

constexpr auto tickInterval = std::chrono::milliseconds(100);
constexpr auto lateTick = std::chrono::milliseconds(300);

std::uint64_t threadCPUNanoseconds() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Nanoseconds the thread whose schedstat file is open has waited on a run queue, 0 when the
// kernel does not say. The file is read again from its start on every call.
std::uint64_t runQueueWaitNanoseconds(int schedstat) {
    char text[128];
    const ssize_t length = schedstat < 0 ? -1 : pread(schedstat, text, sizeof text - 1, 0);
    if (length <= 0) return 0;
    text[length] = '\0';
    unsigned long long onCPU = 0;
    unsigned long long waiting = 0;
    if (std::sscanf(text, "%llu %llu", &onCPU, &waiting) != 2) return 0;
    return waiting;
}

std::string demangled(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(type.name());
}

std::string milliseconds(std::uint64_t nanoseconds) { return std::to_string(nanoseconds / 1'000'000); }

std::string milliseconds(std::chrono::steady_clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// Qt's name of an event type, or its number for a type a program registered.
std::string eventTypeName(int type) {
    const char* name = type < QEvent::User ? QMetaEnum::fromType<QEvent::Type>().valueToKey(type) : nullptr;
    return name != nullptr ? std::string(name) : "event " + std::to_string(type);
}

// The local time of day to the millisecond, as a person's log shows it.
std::string timeOfDay(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return "?";
    const auto millisecond =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(millisecond));
    return text;
}

}  // namespace

MainThreadWatch::MainThreadWatch(RateLimitedLog& log)
    : log_(log), timer_(new QTimer(this)), schedstat_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

MainThreadWatch::~MainThreadWatch() {
    unfollow();
    setWatching(false);
    if (schedstat_ >= 0) close(schedstat_);
}

bool MainThreadWatch::watches(const InputRuntimeState& input) {
    using Case = InputTransferState::Case;
    switch (input.transferState.kind()) {
        case Case::stableHost:
        case Case::pausedHost: return input.routing == InputRoutingMode::consumeAndHold;
        case Case::preparingSatellite:
        case Case::stableSatellite:
        case Case::renewingGeneration:
        case Case::revokingSatellite:
        case Case::failingBackSatellite:
        case Case::emergencyFailback: return true;
    }
    return true;
}

void MainThreadWatch::setWatching(bool watching) {
    if (watching == watching_) return;
    watching_ = watching;
    if (!watching) {
        timer_->stop();
        disconnect(aboutToBlock_);
        if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
        return;
    }
    lastTick_ = std::chrono::steady_clock::now();
    lastCPU_ = threadCPUNanoseconds();
    lastWait_ = runQueueWaitNanoseconds(schedstat_);
    inEvent_ = false;
    longest_ = {};
    longestType_ = 0;
    longestWork_ = nullptr;
    longestReceiver_ = nullptr;
    // Waiting in the loop is no event's time.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        aboutToBlock_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { closeEvent(); });
    }
    QCoreApplication::instance()->installEventFilter(this);
    timer_->start(tickInterval);
}

void MainThreadWatch::follow(const std::shared_ptr<AppModel>& model) {
    unfollow();
    model_ = model;
    // Observers hear of a snapshot before it is assigned: it is read once the notification is over.
    modelObserver_ = model->addObserver([this](AppModelProperty property) {
        if (property != AppModelProperty::snapshot || followPending_) return;
        followPending_ = true;
        QMetaObject::invokeMethod(this, [this] { followSnapshot(); }, Qt::QueuedConnection);
    });
    followSnapshot();
}

void MainThreadWatch::followSnapshot() {
    followPending_ = false;
    const auto model = model_.lock();
    setWatching(model && model->snapshot() && watches(model->snapshot()->input));
}

void MainThreadWatch::unfollow() {
    if (const auto model = model_.lock()) model->removeObserver(modelObserver_);
    model_.reset();
}

void MainThreadWatch::closeEvent() {
    if (!inEvent_) return;
    inEvent_ = false;
    const auto spent = std::chrono::steady_clock::now() - eventStart_;
    if (spent <= longest_) return;
    longest_ = spent;
    longestCPU_ = threadCPUNanoseconds() - eventStartCPU_;
    longestStart_ = eventStartWall_;
    longestType_ = eventType_;
    longestReceiver_ = eventReceiver_;
    longestWork_ = QtMainExecutor::workBegun() != eventWorkBegun_ ? QtMainExecutor::lastWork() : nullptr;
}

// An event's time runs until the next one begins (an event inside another ends the outer
// one's share) or the loop goes to wait.
bool MainThreadWatch::eventFilter(QObject* watched, QEvent* event) {
    closeEvent();
    inEvent_ = true;
    eventStart_ = std::chrono::steady_clock::now();
    eventStartWall_ = std::chrono::system_clock::now();
    eventStartCPU_ = threadCPUNanoseconds();
    eventType_ = static_cast<int>(event->type());
    eventReceiver_ = watched ? watched->metaObject()->className() : nullptr;
    eventWorkBegun_ = QtMainExecutor::workBegun();
    return false;
}

void MainThreadWatch::tick() {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t cpu = threadCPUNanoseconds();
    const std::uint64_t wait = runQueueWaitNanoseconds(schedstat_);
    if (const auto apart = now - lastTick_; apart >= lateTick) {
        std::string longest = "no event ran";
        if (longestReceiver_ != nullptr || longestType_ != 0) {
            longest = "the longest event took " + milliseconds(longest_) + " ms (" + milliseconds(longestCPU_) +
                      " ms on a core) from " + timeOfDay(longestStart_) + ": " + eventTypeName(longestType_) +
                      " to " + (longestReceiver_ ? longestReceiver_ : "?");
            if (longestWork_) longest += ", running " + demangled(*longestWork_);
        }
        log_.write("main thread: a 100 ms tick came late",
                   milliseconds(apart) + " ms apart, " + milliseconds(cpu - lastCPU_) + " ms on a core, " +
                       milliseconds(wait - lastWait_) + " ms waiting for one; " + longest);
    }
    lastTick_ = now;
    lastCPU_ = cpu;
    lastWait_ = wait;
    longest_ = {};
    longestType_ = 0;
    longestWork_ = nullptr;
    longestReceiver_ = nullptr;
}

}  // namespace veltrin

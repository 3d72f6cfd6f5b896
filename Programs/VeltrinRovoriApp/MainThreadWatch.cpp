#include "Programs/VeltrinRovoriApp/MainThreadWatch.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include "Toolkit/RateLimitedLog.hpp"
#include "VeltrinRovoriApp/QtMainExecutor.hpp"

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

}  // namespace

MainThreadWatch::MainThreadWatch()
    : timer_(new QTimer(this)), schedstat_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
    lastTick_ = std::chrono::steady_clock::now();
    lastCPU_ = threadCPUNanoseconds();
    lastWait_ = runQueueWaitNanoseconds(schedstat_);
    eventStartCPU_ = lastCPU_;
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start(tickInterval);
    QCoreApplication::instance()->installEventFilter(this);
}

MainThreadWatch::~MainThreadWatch() {
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
    if (schedstat_ >= 0) close(schedstat_);
}

// The processor time between two events' deliveries is the earlier one's (waiting in the
// loop takes none).
bool MainThreadWatch::eventFilter(QObject* watched, QEvent* event) {
    const std::uint64_t now = threadCPUNanoseconds();
    const std::uint64_t spent = now - eventStartCPU_;
    if (spent > longestCPU_) {
        longestCPU_ = spent;
        longestType_ = eventType_;
        longestReceiver_ = eventReceiver_;
        longestWork_ = QtMainExecutor::lastWork();
    }
    eventStartCPU_ = now;
    eventType_ = static_cast<int>(event->type());
    eventReceiver_ = watched ? watched->metaObject()->className() : nullptr;
    return false;
}

void MainThreadWatch::tick() {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t cpu = threadCPUNanoseconds();
    const std::uint64_t wait = runQueueWaitNanoseconds(schedstat_);
    if (const auto apart = now - lastTick_; apart >= lateTick) {
        std::string longest = "event " + std::to_string(longestType_) + " to " + (longestReceiver_ ? longestReceiver_ : "?");
        if (longestWork_) longest += " (" + demangled(*longestWork_) + ")";
        RateLimitedLog::standardError().write(
            "main thread: a 100 ms tick came late",
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(apart).count()) + " ms apart, " +
                milliseconds(cpu - lastCPU_) + " ms on a core, " + milliseconds(wait - lastWait_) +
                " ms waiting for one; the longest event took " + milliseconds(longestCPU_) + " ms: " + longest);
    }
    lastTick_ = now;
    lastCPU_ = cpu;
    lastWait_ = wait;
    longestCPU_ = 0;
    longestWork_ = nullptr;
    longestReceiver_ = nullptr;
}

}  // namespace veltrin

#include "VeltrinRuntime/CombinedScreenLockMonitor.hpp"

#include <utility>

namespace veltrin {

CombinedScreenLockMonitor::CombinedScreenLockMonitor(std::vector<std::shared_ptr<ScreenLockMonitor>> sources)
    : sources_(std::move(sources)) {
    std::erase(sources_, nullptr);
}

void CombinedScreenLockMonitor::start(std::function<void(bool locked)> onChange) {
    for (const auto& source : sources_) source->start(onChange);
}

void CombinedScreenLockMonitor::stop() {
    for (const auto& source : sources_) source->stop();
}

}  // namespace veltrin

#include "VeltrinRuntime/CombinedScreenLockMonitor.hpp"

#include <utility>

#include "VeltrinRuntime/ScreenLockSources.hpp"

namespace veltrin {

CombinedScreenLockMonitor::CombinedScreenLockMonitor(std::vector<std::shared_ptr<ScreenLockMonitor>> sources)
    : sources_(std::move(sources)) {
    std::erase(sources_, nullptr);
}

void CombinedScreenLockMonitor::start(std::function<void(ScreenLockState lock)> onChange) {
    // Every source reports on the main executor, so the shared state needs no lock.
    auto state = std::make_shared<ScreenLockSources>();
    for (std::size_t index = 0; index < sources_.size(); ++index) {
        sources_[index]->start([state, index, onChange](ScreenLockState lock) { onChange(state->report(index, lock)); });
    }
}

void CombinedScreenLockMonitor::stop() {
    for (const auto& source : sources_) source->stop();
}

}  // namespace veltrin

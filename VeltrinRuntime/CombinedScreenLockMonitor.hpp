#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "VeltrinRuntime/ScreenLockMonitor.hpp"

namespace veltrin {

// Several sources of screen lock heard as one: each report of a source reaches the handler
// as the combined state, locked while any source says locked. Desktops differ in which
// source speaks (logind, the session's screen saver service, the X screen saver), and a
// lock heard anywhere must return input to the host until every source agrees it is over.
class CombinedScreenLockMonitor final : public ScreenLockMonitor {
public:
    explicit CombinedScreenLockMonitor(std::vector<std::shared_ptr<ScreenLockMonitor>> sources);

    void start(std::function<void(ScreenLockState lock)> onChange) override;
    void stop() override;

private:
    std::vector<std::shared_ptr<ScreenLockMonitor>> sources_;
};

}  // namespace veltrin

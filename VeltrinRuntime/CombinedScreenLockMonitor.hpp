#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "VeltrinRuntime/ScreenLockMonitor.hpp"

namespace veltrin {

// Several sources of screen lock heard as one: each source's reports reach the handler as
// they come, so the latest report of any source holds. Desktops differ in which source
// speaks (logind, the session's screen saver service, the X screen saver), and a lock heard
// anywhere must return input to the host.
class CombinedScreenLockMonitor final : public ScreenLockMonitor {
public:
    explicit CombinedScreenLockMonitor(std::vector<std::shared_ptr<ScreenLockMonitor>> sources);

    void start(std::function<void(bool locked)> onChange) override;
    void stop() override;

private:
    std::vector<std::shared_ptr<ScreenLockMonitor>> sources_;
};

}  // namespace veltrin

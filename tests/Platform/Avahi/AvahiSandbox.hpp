#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Support/SandboxScript.hpp"

namespace veltrin::testing_avahi {

// The test process's private Avahi (the avahi-sandbox script beside this file): its own
// D-Bus bus, made this process's system bus on first use, and an avahi-daemon on it
// that tests start and stop. Everything goes away when the process ends.
class AvahiSandbox {
public:
    static AvahiSandbox& shared();

    // Why this environment cannot run a private avahi-daemon, or nothing once one runs.
    std::optional<std::string> startDaemon();
    void stopDaemon();

    // Why there is no private bus at all, if so.
    const std::optional<std::string>& busUnavailable() const { return busUnavailable_; }

private:
    AvahiSandbox();
    std::string request(const std::string& command);

    testing::SandboxScript script_;
    std::optional<std::string> busUnavailable_;
};

// Polls `condition` until it holds or `timeout` passes; the daemon works at its own pace.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace veltrin::testing_avahi

#include "AvahiSandbox.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>


namespace veltrin::testing_avahi {

AvahiSandbox& AvahiSandbox::shared() {
    static AvahiSandbox sandbox;
    return sandbox;
}

AvahiSandbox::AvahiSandbox() : script_(VELTRIN_AVAHI_SANDBOX) {
    if (script_.startFailure()) {
        busUnavailable_ = script_.startFailure();
        return;
    }
    std::string line = request("");
    if (line.rfind("bus ", 0) == 0) {
        // Before any D-Bus connection of this process: the library reads it once.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(4).c_str(), 1);
    } else {
        busUnavailable_ = line.rfind("skip ", 0) == 0 ? line.substr(5) : "avahi-sandbox said: " + line;
    }
}

std::string AvahiSandbox::request(const std::string& command) { return script_.request(command); }

std::optional<std::string> AvahiSandbox::startDaemon() {
    if (busUnavailable_) return busUnavailable_;
    std::string answer = request("start-avahi");
    if (answer == "ok") return std::nullopt;
    if (answer.rfind("skip ", 0) == 0) return answer.substr(5);
    // A sandbox that should work but does not is a failure, not a skip.
    return "FAILED: " + answer;
}

void AvahiSandbox::stopDaemon() {
    if (!busUnavailable_) request("stop-avahi");
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace veltrin::testing_avahi

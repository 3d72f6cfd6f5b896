#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace veltrin::testing_systemd {

// A stand-in for a desktop's screen saver service on the tests' private session bus: it
// owns `name` (org.freedesktop.ScreenSaver or org.gnome.ScreenSaver) on a connection of its
// own, answers GetActive at `path` and emits ActiveChanged on request, on a thread of its own.
class FakeScreenSaver {
public:
    FakeScreenSaver(const std::string& busAddress, std::string name, std::string path, bool active = false);
    ~FakeScreenSaver();
    FakeScreenSaver(const FakeScreenSaver&) = delete;
    FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

    const std::optional<std::string>& failure() const { return failure_; }

    // Sets the state GetActive answers and emits ActiveChanged with it.
    void setActive(bool active);

private:
    static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);

    std::string name_;
    std::string path_;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> active_;
    std::optional<std::string> failure_;
    std::mutex mutex_;
    std::vector<std::function<void(sd_bus*)>> work_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// ActiveChanged of `interface` at `path`, sent on `bus` (whoever owns it).
void emitActiveChanged(sd_bus* bus, const char* path, const char* interface, bool active);

}  // namespace veltrin::testing_systemd

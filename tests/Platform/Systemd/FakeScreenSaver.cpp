#include "FakeScreenSaver.hpp"

#include <utility>

#include "FakeLogind.hpp"

namespace veltrin::testing_systemd {

void emitActiveChanged(sd_bus* bus, const char* path, const char* interface, bool active) {
    sd_bus_emit_signal(bus, path, interface, "ActiveChanged", "b", static_cast<int>(active));
    sd_bus_flush(bus);
}

FakeScreenSaver::FakeScreenSaver(const std::string& busAddress, std::string name, std::string path, bool active)
    : name_(std::move(name)), path_(std::move(path)), active_(active) {
    bus_ = connectTo(busAddress);
    if (!bus_) {
        failure_ = "cannot connect to " + busAddress;
        return;
    }
    if (sd_bus_add_object(bus_, nullptr, path_.c_str(), &FakeScreenSaver::onMessage, this) < 0 ||
        sd_bus_request_name(bus_, name_.c_str(), 0) < 0) {
        failure_ = "cannot own " + name_;
        return;
    }
    thread_ = std::thread([this] {
        while (!stopping_) {
            std::vector<std::function<void(sd_bus*)>> work;
            {
                std::lock_guard lock(mutex_);
                work.swap(work_);
            }
            for (auto& w : work) w(bus_);
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            sd_bus_wait(bus_, 5'000);
        }
    });
}

FakeScreenSaver::~FakeScreenSaver() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
}

void FakeScreenSaver::setActive(bool active) {
    active_ = active;
    std::lock_guard lock(mutex_);
    work_.push_back([this, active](sd_bus* bus) { emitActiveChanged(bus, path_.c_str(), name_.c_str(), active); });
}

int FakeScreenSaver::onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeScreenSaver*>(userdata);
    if (sd_bus_message_is_method_call(message, self->name_.c_str(), "GetActive")) {
        return sd_bus_reply_method_return(message, "b", static_cast<int>(self->active_.load()));
    }
    return 0;
}

}  // namespace veltrin::testing_systemd

#include "System/AccessibleApplication.hpp"

#include <chrono>
#include <cstdint>
#include <thread>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-bus.h>

#include "FakeLogind.hpp"

namespace veltrin::testing_system {
namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
// Deeper than any of the application's views nest.
constexpr int deepest = 40;

// Calls `member` of `interface` with no arguments, or with one int when `index` is given; on a
// failure `why` (when given) gets the bus's error.
sd_bus_message* call(sd_bus* bus, const std::string& destination, const std::string& path, const char* interface,
                     const char* member, std::optional<std::int32_t> index = std::nullopt,
                     std::string* why = nullptr) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = index ? sd_bus_call_method(bus, destination.c_str(), path.c_str(), interface, member, &error,
                                                  &reply, "i", *index)
                             : sd_bus_call_method(bus, destination.c_str(), path.c_str(), interface, member, &error,
                                                  &reply, "");
    if (result < 0 && why) {
        *why = error.message ? std::string(error.message) : std::string(std::strerror(-result));
    }
    sd_bus_error_free(&error);
    return result < 0 ? nullptr : reply;
}

std::optional<std::string> stringProperty(sd_bus* bus, const std::string& owner, const std::string& path,
                                          const char* property) {
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_get_property_string(bus, owner.c_str(), path.c_str(), accessibleInterface, property,
                                                  &error, &value);
    sd_bus_error_free(&error);
    if (result < 0) return std::nullopt;
    std::string text(value);
    free(value);
    return text;
}

std::optional<std::string> roleName(sd_bus* bus, const std::string& owner, const std::string& path) {
    sd_bus_message* reply = call(bus, owner, path, accessibleInterface, "GetRoleName");
    if (!reply) return std::nullopt;
    const char* role = nullptr;
    std::optional<std::string> text;
    if (sd_bus_message_read(reply, "s", &role) >= 0) text = role;
    sd_bus_message_unref(reply);
    return text;
}

int childCount(sd_bus* bus, const std::string& owner, const std::string& path) {
    std::int32_t count = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_get_property(bus, owner.c_str(), path.c_str(), accessibleInterface, "ChildCount", &error,
                                           &reply, "i");
    sd_bus_error_free(&error);
    if (result < 0) return 0;
    // The reply stands inside its variant.
    if (sd_bus_message_read(reply, "i", &count) < 0) count = 0;
    sd_bus_message_unref(reply);
    return count;
}

// A reference (bus name, object path) as AT-SPI replies it: the path.
std::optional<std::string> readReference(sd_bus_message* reply) {
    const char* name = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "(so)", &name, &path) < 0) return std::nullopt;
    return std::string(path);
}

}  // namespace

AccessibleApplication::AccessibleApplication(const std::string& sessionBus) {
    sd_bus* session = testing_systemd::connectTo(sessionBus);
    if (!session) {
        failure_ = "cannot connect to " + sessionBus;
        return;
    }
    // The accessibility bus's launcher may still be starting.
    sd_bus_message* reply = nullptr;
    for (int attempt = 0; attempt < 100 && !reply; ++attempt) {
        reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const char* address = nullptr;
    if (!reply || sd_bus_message_read(reply, "s", &address) < 0) {
        failure_ = "no accessibility bus on " + sessionBus;
    } else if (!(bus_ = testing_systemd::connectTo(address))) {
        failure_ = std::string("cannot connect to the accessibility bus ") + address;
    }
    if (reply) sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(session);
}

AccessibleApplication::~AccessibleApplication() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

std::optional<std::string> AccessibleApplication::application() {
    if (!bus_) return std::nullopt;
    registryError_.clear();
    sd_bus_message* reply =
        call(bus_, "org.a11y.atspi.Registry", rootPath, accessibleInterface, "GetChildren", std::nullopt, &registryError_);
    if (!reply) return std::nullopt;
    std::optional<std::string> owner;
    const char* name = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_enter_container(reply, 'a', "(so)") >= 0 && sd_bus_message_read(reply, "(so)", &name, &path) > 0) {
        owner = name;
    }
    sd_bus_message_unref(reply);
    return owner;
}

std::optional<std::pair<std::string, std::string>> AccessibleApplication::search(const std::string& role,
                                                                                const std::string& name,
                                                                                bool prefix) {
    const auto owner = application();
    if (!owner) return std::nullopt;
    owner_ = *owner;
    return findBelow(owner_, rootPath, role, name, prefix, 0);
}

std::optional<std::string> AccessibleApplication::find(const std::string& role, const std::string& name) {
    const auto found = search(role, name, false);
    return found ? std::optional(found->first) : std::nullopt;
}

std::optional<std::string> AccessibleApplication::nameStartingWith(const std::string& role, const std::string& prefix) {
    const auto found = search(role, prefix, true);
    return found ? std::optional(found->second) : std::nullopt;
}

std::optional<std::pair<std::string, std::string>> AccessibleApplication::findBelow(
    const std::string& owner, const std::string& path, const std::string& role, const std::string& name, bool prefix,
    int depth) {
    if (const auto own = stringProperty(bus_, owner, path, "Name");
        own && (prefix ? own->starts_with(name) : *own == name) && roleName(bus_, owner, path) == role) {
        return std::pair{path, *own};
    }
    if (depth >= deepest) return std::nullopt;
    // Qt answers GetChildren with only some of the children; each is reachable by index.
    const int count = childCount(bus_, owner, path);
    for (int index = 0; index < count; ++index) {
        sd_bus_message* reply = call(bus_, owner, path, accessibleInterface, "GetChildAtIndex", index);
        if (!reply) continue;
        const auto child = readReference(reply);
        sd_bus_message_unref(reply);
        if (!child || *child == path) continue;
        if (auto found = findBelow(owner, *child, role, name, prefix, depth + 1)) return found;
    }
    return std::nullopt;
}

bool AccessibleApplication::has(const std::string& path, State state) {
    if (!bus_ || owner_.empty()) return false;
    sd_bus_message* reply = call(bus_, owner_, path, accessibleInterface, "GetState");
    if (!reply) return false;
    const std::uint32_t* words = nullptr;
    std::size_t size = 0;
    const int read = sd_bus_message_read_array(reply, 'u', reinterpret_cast<const void**>(&words), &size);
    const auto bit = static_cast<unsigned>(state);
    const bool set = read >= 0 && size / sizeof(std::uint32_t) > bit / 32 && ((words[bit / 32] >> (bit % 32)) & 1u) != 0;
    sd_bus_message_unref(reply);
    return set;
}

bool AccessibleApplication::act(const std::string& path) {
    if (!bus_ || owner_.empty()) return false;
    sd_bus_message* reply = call(bus_, owner_, path, "org.a11y.atspi.Action", "DoAction", 0);
    if (!reply) return false;
    int done = 0;
    if (sd_bus_message_read(reply, "b", &done) < 0) done = 0;
    sd_bus_message_unref(reply);
    return done != 0;
}

bool AccessibleApplication::setText(const std::string& path, const std::string& text) {
    if (!bus_ || owner_.empty()) return false;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_call_method(bus_, owner_.c_str(), path.c_str(), "org.a11y.atspi.EditableText",
                                          "SetTextContents", &error, &reply, "s", text.c_str());
    sd_bus_error_free(&error);
    if (result < 0) return false;
    int done = 0;
    if (sd_bus_message_read(reply, "b", &done) < 0) done = 0;
    sd_bus_message_unref(reply);
    return done != 0;
}

std::string AccessibleApplication::describe() {
    const auto owner = application();
    if (!owner) {
        if (!registryError_.empty()) return "(the accessibility bus's registry did not answer: " + registryError_ + ")\n";
        return "(no application on the accessibility bus)\n";
    }
    owner_ = *owner;
    std::string text;
    describeBelow(rootPath, 0, text);
    return text;
}

void AccessibleApplication::describeBelow(const std::string& path, int depth, std::string& text) {
    if (depth > 0 && !has(path, State::showing)) return;
    const std::string role = roleName(bus_, owner_, path).value_or("?");
    const std::string name = stringProperty(bus_, owner_, path, "Name").value_or("");
    const std::string description = stringProperty(bus_, owner_, path, "Description").value_or("");
    if (role != "filler" || !name.empty()) {
        text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + role + " \"" + name + "\"";
        text += description.empty() ? "\n" : " (" + description + ")\n";
    }
    if (depth >= deepest) return;
    const int count = childCount(bus_, owner_, path);
    for (int index = 0; index < count; ++index) {
        sd_bus_message* reply = call(bus_, owner_, path, accessibleInterface, "GetChildAtIndex", index);
        if (!reply) continue;
        const auto child = readReference(reply);
        sd_bus_message_unref(reply);
        if (child && *child != path) describeBelow(*child, depth + 1, text);
    }
}

}  // namespace veltrin::testing_system

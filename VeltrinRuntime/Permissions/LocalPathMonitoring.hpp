#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace veltrin {

// Whether the system has a usable network path.
enum class LocalPathState : std::uint8_t { satisfied, unsatisfied, indeterminate };
std::string_view description(LocalPathState state);

// A monitor of the network path, started and stopped once.
class LocalPathMonitoring {
public:
    virtual ~LocalPathMonitoring() = default;

    // Replaces the handler; it may be called on any thread.
    virtual void setOnStateChange(std::function<void(LocalPathState)> handler) = 0;
    virtual void start() = 0;
    // `completion` is called once, when the monitor has stopped.
    virtual void stop(std::function<void()> completion) = 0;
};

}  // namespace veltrin

#pragma once

#include <cstdint>
#include <expected>

#include "VeltrinInputInjector/InjectorServiceError.hpp"

namespace veltrin {

// A point in global display coordinates where a self-test probe is posted.
class InjectorSelfTestPosition {
public:
    // invalidSelfTestPosition unless both coordinates are finite.
    static std::expected<InjectorSelfTestPosition, InjectorServiceError> make(double x, double y);

    double x() const { return x_; }
    double y() const { return y_; }

    // Exact comparison of both coordinates: a probe seen one bit away is not the probe.
    bool operator==(const InjectorSelfTestPosition&) const = default;

private:
    InjectorSelfTestPosition(double x, double y) : x_(x), y_(y) {}
    double x_;
    double y_;
};

// Payload of the core's selfTest post command (which the production sink refuses:
// the self-test posts its probe through its own backend).
class InjectorSelfTestPost {
public:
    // zeroNonce for nonce 0.
    static std::expected<InjectorSelfTestPost, InjectorServiceError> make(std::uint64_t nonce,
                                                                          InjectorSelfTestPosition position);

    std::uint64_t nonce() const { return nonce_; }
    const InjectorSelfTestPosition& position() const { return position_; }

    bool operator==(const InjectorSelfTestPost&) const = default;

private:
    InjectorSelfTestPost(std::uint64_t nonce, InjectorSelfTestPosition position) : nonce_(nonce), position_(position) {}
    std::uint64_t nonce_;
    InjectorSelfTestPosition position_;
};

}  // namespace veltrin

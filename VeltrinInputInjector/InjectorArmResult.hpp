#pragma once

#include <cstdint>
#include <variant>

#include "VeltrinInputInjector/InjectorServiceError.hpp"

namespace veltrin {

// The answer to an arm: refused with a reason, armed, or the same lease armed again.
struct InjectorArmResult {
    struct Rejected {
        InjectorServiceError error;
        bool operator==(const Rejected&) const = default;
    };
    struct Armed { bool operator==(const Armed&) const = default; };
    struct AlreadyArmed { bool operator==(const AlreadyArmed&) const = default; };

    using Value = std::variant<Rejected, Armed, AlreadyArmed>;
    enum class Case : std::uint8_t { rejected, armed, alreadyArmed };

    Value value;

    static InjectorArmResult rejected(InjectorServiceError error) { return {Rejected{error}}; }
    static InjectorArmResult armed() { return {Armed{}}; }
    static InjectorArmResult alreadyArmed() { return {AlreadyArmed{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    bool operator==(const InjectorArmResult&) const = default;
};

}  // namespace veltrin

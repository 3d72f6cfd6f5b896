#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "VeltrinInputInjector/InjectorCloseReason.hpp"

namespace veltrin {

// The injection core's phase as callers see it: the active lease with its fence
// and expiry, a closing with its reason.
struct InjectorServicePhase {
    struct NotStarted { bool operator==(const NotStarted&) const = default; };
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Active {
        LeaseFenceIdentity fence;
        ContinuousInstant expiresAt;
        bool operator==(const Active&) const = default;
    };
    struct Closing {
        InjectorCloseReason reason;
        bool operator==(const Closing&) const = default;
    };
    struct SelfTesting { bool operator==(const SelfTesting&) const = default; };
    struct CheckingPostEventAccess { bool operator==(const CheckingPostEventAccess&) const = default; };
    struct Shutdown { bool operator==(const Shutdown&) const = default; };

    using Value = std::variant<NotStarted, Idle, Active, Closing, SelfTesting, CheckingPostEventAccess, Shutdown>;
    enum class Case : std::uint8_t { notStarted, idle, active, closing, selfTesting, checkingPostEventAccess, shutdown };

    Value value;

    static InjectorServicePhase notStarted() { return {NotStarted{}}; }
    static InjectorServicePhase idle() { return {Idle{}}; }
    static InjectorServicePhase active(const LeaseFenceIdentity& fence, ContinuousInstant expiresAt) {
        return {Active{fence, expiresAt}};
    }
    static InjectorServicePhase closing(InjectorCloseReason reason) { return {Closing{reason}}; }
    static InjectorServicePhase selfTesting() { return {SelfTesting{}}; }
    static InjectorServicePhase checkingPostEventAccess() { return {CheckingPostEventAccess{}}; }
    static InjectorServicePhase shutdown() { return {Shutdown{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const InjectorServicePhase&) const = default;
};

}  // namespace veltrin

#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "LeaseModel/ContinuousInstant.hpp"
#include "VeltrinInputInjector/InjectorSelfTestPost.hpp"
#include "VeltrinInputInjector/InjectorServiceError.hpp"

namespace veltrin {

// Permit of one self-test, issued by the exclusion gate (the injection core).
struct InjectionSelfTestPermit {
    std::uint64_t rawValue = 0;
    auto operator<=>(const InjectionSelfTestPermit&) const = default;
};

// Why the gate refused a permit.
enum class InjectionSelfTestGateRejection : std::uint8_t { activeFence, heldInput, busy };
enum class InjectionSelfTestPermitOutcome : std::uint8_t { passed, failed };
enum class InjectionSelfTestPermitFinalization : std::uint8_t { accepted, cancelled };

enum class InjectionSelfTestBackendFailure : std::uint8_t { tapUnavailable, eventCreationFailed, observationOverflow };

// The failures of a self-test run, in declaration order.
struct InjectionSelfTestFailure {
    struct Backend {
        InjectionSelfTestBackendFailure failure;
        bool operator==(const Backend&) const = default;
    };
    struct ActiveFence { bool operator==(const ActiveFence&) const = default; };
    struct HeldInput { bool operator==(const HeldInput&) const = default; };
    struct Busy { bool operator==(const Busy&) const = default; };
    struct Cancelled { bool operator==(const Cancelled&) const = default; };
    struct PermissionDenied { bool operator==(const PermissionDenied&) const = default; };
    struct PermissionRevoked { bool operator==(const PermissionRevoked&) const = default; };
    struct PointerUnavailable { bool operator==(const PointerUnavailable&) const = default; };
    struct PointerMovedBeforePost { bool operator==(const PointerMovedBeforePost&) const = default; };
    struct InvalidProbe { bool operator==(const InvalidProbe&) const = default; };
    struct ProbeNotObserved { bool operator==(const ProbeNotObserved&) const = default; };

    using Value = std::variant<Backend, ActiveFence, HeldInput, Busy, Cancelled, PermissionDenied, PermissionRevoked,
                               PointerUnavailable, PointerMovedBeforePost, InvalidProbe, ProbeNotObserved>;
    enum class Case : std::uint8_t {
        backend, activeFence, heldInput, busy, cancelled, permissionDenied, permissionRevoked, pointerUnavailable,
        pointerMovedBeforePost, invalidProbe, probeNotObserved,
    };

    Value value;

    static InjectionSelfTestFailure backend(InjectionSelfTestBackendFailure f) { return {Backend{f}}; }
    static InjectionSelfTestFailure activeFence() { return {ActiveFence{}}; }
    static InjectionSelfTestFailure heldInput() { return {HeldInput{}}; }
    static InjectionSelfTestFailure busy() { return {Busy{}}; }
    static InjectionSelfTestFailure cancelled() { return {Cancelled{}}; }
    static InjectionSelfTestFailure permissionDenied() { return {PermissionDenied{}}; }
    static InjectionSelfTestFailure permissionRevoked() { return {PermissionRevoked{}}; }
    static InjectionSelfTestFailure pointerUnavailable() { return {PointerUnavailable{}}; }
    static InjectionSelfTestFailure pointerMovedBeforePost() { return {PointerMovedBeforePost{}}; }
    static InjectionSelfTestFailure invalidProbe() { return {InvalidProbe{}}; }
    static InjectionSelfTestFailure probeNotObserved() { return {ProbeNotObserved{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const InjectionSelfTestFailure&) const = default;
};

// The marked zero-motion probe of one self-test.
class InjectionSelfTestProbe {
public:
    static constexpr std::uint64_t maximumTimeoutNanoseconds = 1'000'000'000;

    // zeroNonce for nonce 0; invalidProbe for a time-out of 0 or above 1 s.
    static std::expected<InjectionSelfTestProbe, std::variant<InjectorServiceError, InjectionSelfTestFailure>> make(
        std::uint64_t nonce, InjectorSelfTestPosition position, std::uint64_t timeoutNanoseconds);

    std::uint64_t nonce() const { return nonce_; }
    const InjectorSelfTestPosition& position() const { return position_; }
    std::uint64_t timeoutNanoseconds() const { return timeoutNanoseconds_; }

    bool operator==(const InjectionSelfTestProbe&) const = default;

private:
    InjectionSelfTestProbe(std::uint64_t nonce, InjectorSelfTestPosition position, std::uint64_t timeoutNanoseconds)
        : nonce_(nonce), position_(position), timeoutNanoseconds_(timeoutNanoseconds) {}
    std::uint64_t nonce_;
    InjectorSelfTestPosition position_;
    std::uint64_t timeoutNanoseconds_;
};

enum class InjectionObservedEventKind : std::uint8_t { mouseMoved, other };

// One event the probe's observer saw: its kind, the nonce a mouse-moved event
// carried, and its position (absent when a coordinate is not finite).
struct InjectionObservedEvent {
    InjectionObservedEventKind kind = InjectionObservedEventKind::other;
    std::optional<std::uint64_t> nonce;
    std::optional<InjectorSelfTestPosition> position;

    bool operator==(const InjectionObservedEvent&) const = default;
};

// What the backend reports of one probe.
struct InjectionSelfTestExecution {
    struct Completed {
        InjectionSelfTestProbe probe;
        std::vector<InjectionObservedEvent> observations;
        bool operator==(const Completed&) const = default;
    };
    struct Failed {
        InjectionSelfTestBackendFailure failure;
        bool operator==(const Failed&) const = default;
    };
    struct PointerUnavailable { bool operator==(const PointerUnavailable&) const = default; };
    struct PointerMovedBeforePost { bool operator==(const PointerMovedBeforePost&) const = default; };
    struct PermissionRevoked { bool operator==(const PermissionRevoked&) const = default; };

    using Value = std::variant<Completed, Failed, PointerUnavailable, PointerMovedBeforePost, PermissionRevoked>;
    enum class Case : std::uint8_t { completed, failed, pointerUnavailable, pointerMovedBeforePost, permissionRevoked };

    Value value;

    static InjectionSelfTestExecution completed(InjectionSelfTestProbe probe,
                                                std::vector<InjectionObservedEvent> observations) {
        return {Completed{probe, std::move(observations)}};
    }
    static InjectionSelfTestExecution failed(InjectionSelfTestBackendFailure failure) { return {Failed{failure}}; }
    static InjectionSelfTestExecution pointerUnavailable() { return {PointerUnavailable{}}; }
    static InjectionSelfTestExecution pointerMovedBeforePost() { return {PointerMovedBeforePost{}}; }
    static InjectionSelfTestExecution permissionRevoked() { return {PermissionRevoked{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    bool operator==(const InjectionSelfTestExecution&) const = default;
};

// The outcome of one self-test run.
struct InjectionSelfTestResult {
    struct Passed {
        ContinuousInstant completedAt;
        bool operator==(const Passed&) const = default;
    };
    struct Failed {
        InjectionSelfTestFailure failure;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Passed, Failed> value;

    static InjectionSelfTestResult passed(ContinuousInstant completedAt) { return {Passed{completedAt}}; }
    static InjectionSelfTestResult failed(InjectionSelfTestFailure failure) { return {Failed{failure}}; }

    bool isPassed() const { return value.index() == 0; }
    bool operator==(const InjectionSelfTestResult&) const = default;
};

// How old the last passed self-test is.
struct InjectionSelfTestFreshness {
    struct Fresh {
        std::uint64_t ageNanoseconds;
        bool operator==(const Fresh&) const = default;
    };
    struct Never { bool operator==(const Never&) const = default; };
    struct Expired { bool operator==(const Expired&) const = default; };

    std::variant<Fresh, Never, Expired> value;

    static InjectionSelfTestFreshness fresh(std::uint64_t ageNanoseconds) { return {Fresh{ageNanoseconds}}; }
    static InjectionSelfTestFreshness never() { return {Never{}}; }
    static InjectionSelfTestFreshness expired() { return {Expired{}}; }

    bool operator==(const InjectionSelfTestFreshness&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::InjectionSelfTestPermit> {
    std::size_t operator()(const veltrin::InjectionSelfTestPermit& p) const noexcept {
        return std::hash<std::uint64_t>{}(p.rawValue);
    }
};

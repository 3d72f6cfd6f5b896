#pragma once

#include <cstdint>
#include <variant>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "VeltrinInputInjector/InjectorMotionTracker.hpp"
#include "VeltrinInputInjector/InjectorServiceError.hpp"

namespace veltrin {

// Answers of the injection core's admission. `rejected`: the item did not belong
// to the active lease (or no lease was active) and nothing changed;
// `epochAborted`: the core has begun closing the lease because of this item.
struct InjectorAdmissionResult {
    struct Rejected {
        InjectorServiceError error;
        bool operator==(const Rejected&) const = default;
    };
    struct EpochAborted {
        InjectorServiceError error;
        bool operator==(const EpochAborted&) const = default;
    };
    struct Accepted { bool operator==(const Accepted&) const = default; };

    using Value = std::variant<Rejected, EpochAborted, Accepted>;
    enum class Case : std::uint8_t { rejected, epochAborted, accepted };

    Value value;

    static InjectorAdmissionResult rejected(InjectorServiceError e) { return {Rejected{e}}; }
    static InjectorAdmissionResult epochAborted(InjectorServiceError e) { return {EpochAborted{e}}; }
    static InjectorAdmissionResult accepted() { return {Accepted{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    bool operator==(const InjectorAdmissionResult&) const = default;
};

// The same answers where an acceptance carries a record.
template <typename Acceptance>
struct InjectorAcceptanceAdmissionResult {
    struct Accepted {
        Acceptance acceptance;
        bool operator==(const Accepted&) const = default;
    };
    struct Rejected {
        InjectorServiceError error;
        bool operator==(const Rejected&) const = default;
    };
    struct EpochAborted {
        InjectorServiceError error;
        bool operator==(const EpochAborted&) const = default;
    };

    using Value = std::variant<Accepted, Rejected, EpochAborted>;
    enum class Case : std::uint8_t { accepted, rejected, epochAborted };

    Value value;

    static InjectorAcceptanceAdmissionResult accepted(Acceptance a) { return {Accepted{a}}; }
    static InjectorAcceptanceAdmissionResult rejected(InjectorServiceError e) { return {Rejected{e}}; }
    static InjectorAcceptanceAdmissionResult epochAborted(InjectorServiceError e) { return {EpochAborted{e}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    bool operator==(const InjectorAcceptanceAdmissionResult&) const = default;
};

// A pointer barrier accepted: its sequence, the anchor it closed and the closing watermark.
struct InjectorPointerBarrierAcceptance {
    ReliableSequence sequence;
    InputStateVersion closedInputStateVersion;
    MotionWatermark watermark;
    bool operator==(const InjectorPointerBarrierAcceptance&) const = default;
};

// A scroll boundary accepted: its sequence, the new input-state version and the closing watermark.
struct InjectorScrollBoundaryAcceptance {
    ReliableSequence sequence;
    InputStateVersion inputStateVersion;
    MotionWatermark watermark;
    bool operator==(const InjectorScrollBoundaryAcceptance&) const = default;
};

using InjectorMotionAdmissionResult = InjectorAcceptanceAdmissionResult<InjectorMotionAcceptance>;
using InjectorPointerBarrierAdmissionResult = InjectorAcceptanceAdmissionResult<InjectorPointerBarrierAcceptance>;
using InjectorScrollBoundaryAdmissionResult = InjectorAcceptanceAdmissionResult<InjectorScrollBoundaryAcceptance>;

}  // namespace veltrin

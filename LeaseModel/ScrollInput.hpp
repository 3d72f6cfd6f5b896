#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/ModelJson.hpp"
#include "Toolkit/RawEnum.hpp"

namespace veltrin {

enum class ScrollDeltaKind : std::uint8_t { individual = 1, accumulated = 2 };
enum class ScrollUnit : std::uint8_t { pixel = 1, line = 2 };
// The values of the platform's scroll-phase field.
enum class ScrollPhase : std::uint8_t { none = 0, began = 1, changed = 2, ended = 4, cancelled = 8, mayBegin = 128 };
enum class MomentumPhase : std::uint8_t { none = 0, began = 1, changed = 2, ended = 3 };
// Why a scroll event must travel on the reliable path.
enum class ScrollBoundaryReason : std::uint8_t { phaseTransition = 1, momentumTransition = 2, propertiesChanged = 3 };

inline constexpr std::array<ScrollUnit, 2> allScrollUnits{ScrollUnit::pixel, ScrollUnit::line};
inline constexpr std::array<ScrollPhase, 6> allScrollPhases{ScrollPhase::none,  ScrollPhase::began,     ScrollPhase::changed,
                                                            ScrollPhase::ended, ScrollPhase::cancelled, ScrollPhase::mayBegin};
inline constexpr std::array<MomentumPhase, 4> allMomentumPhases{MomentumPhase::none, MomentumPhase::began,
                                                                MomentumPhase::changed, MomentumPhase::ended};

template <>
std::optional<ScrollDeltaKind> enumFromRaw<ScrollDeltaKind>(std::uint8_t raw);
template <>
std::optional<ScrollUnit> enumFromRaw<ScrollUnit>(std::uint8_t raw);
template <>
std::optional<ScrollPhase> enumFromRaw<ScrollPhase>(std::uint8_t raw);
template <>
std::optional<MomentumPhase> enumFromRaw<MomentumPhase>(std::uint8_t raw);
template <>
std::optional<ScrollBoundaryReason> enumFromRaw<ScrollBoundaryReason>(std::uint8_t raw);

// The three readings of one scroll axis. Integer and point deltas within ±100000
// (individual) or ±1000000 (accumulated); the 16.16 fixed-point delta within the
// same limits × 65536. JSON: {"fixedPointDelta", "integerDelta", "kind", "pointDelta"}.
class ScrollAxisValues {
public:
    static constexpr std::uint64_t componentLimit = 100000;
    static constexpr std::uint64_t accumulatedComponentLimit = 1000000;
    static constexpr std::uint64_t fixedPointComponentLimit = 6553600000;
    static constexpr std::uint64_t accumulatedFixedPointComponentLimit = 65536000000;

    // invalidScrollComponent for the first of integer, fixed-point, point delta out of range.
    static std::expected<ScrollAxisValues, InputModelError> make(std::int64_t integerDelta, std::int64_t fixedPointDelta,
                                                                 std::int64_t pointDelta, ScrollDeltaKind kind);
    static std::expected<ScrollAxisValues, InputModelError> make(std::int64_t integerDelta, std::int64_t fixedPointDelta,
                                                                 std::int64_t pointDelta, bool accumulated) {
        return make(integerDelta, fixedPointDelta, pointDelta,
                    accumulated ? ScrollDeltaKind::accumulated : ScrollDeltaKind::individual);
    }

    std::int64_t integerDelta() const { return integerDelta_; }
    std::int64_t fixedPointDelta() const { return fixedPointDelta_; }
    std::int64_t pointDelta() const { return pointDelta_; }
    ScrollDeltaKind kind() const { return kind_; }
    bool isZero() const { return integerDelta_ == 0 && fixedPointDelta_ == 0 && pointDelta_ == 0; }

    json::Json toJson() const;
    static std::expected<ScrollAxisValues, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const ScrollAxisValues&) const = default;

private:
    ScrollAxisValues(std::int64_t integerDelta, std::int64_t fixedPointDelta, std::int64_t pointDelta, ScrollDeltaKind kind)
        : integerDelta_(integerDelta), fixedPointDelta_(fixedPointDelta), pointDelta_(pointDelta), kind_(kind) {}
    std::int64_t integerDelta_;
    std::int64_t fixedPointDelta_;
    std::int64_t pointDelta_;
    ScrollDeltaKind kind_;
};

// A validated scroll payload (scroll deltas and scroll boundaries).
class ScrollInput {
public:
    // Every field, in declaration order, for make().
    struct Fields {
        std::uint8_t wheelCount;
        ScrollUnit unit;
        InputFlags flags;
        ScrollAxisValues axis1;
        ScrollAxisValues axis2;
        ScrollAxisValues axis3;
        std::int64_t scrollCount;
        bool isContinuous;
        ScrollPhase phase;
        MomentumPhase momentumPhase;
        std::uint64_t segmentToken;
        std::optional<ScrollBoundaryReason> boundaryReason;

        bool operator==(const Fields&) const = default;
    };

    // Checks, first failure decides: wheel count equals the canonical count
    // (invalidWheelCount); the three axis kinds agree (invalidScrollSemantics);
    // |scrollCount| within the kind's limit (invalidScrollComponent); segment token
    // non-zero (invalidSegmentToken); a non-continuous scroll has both phases none
    // (invalidScrollSemantics). Flags, unit and boundary reason are not checked here.
    static std::expected<ScrollInput, InputModelError> make(const Fields& fields);

    // 3 if axis3 has a non-zero value, else 2 if axis2 has one, else 1.
    static std::uint8_t canonicalWheelCount(const ScrollAxisValues& axis1, const ScrollAxisValues& axis2,
                                            const ScrollAxisValues& axis3);

    std::uint8_t wheelCount() const { return f_.wheelCount; }
    ScrollUnit unit() const { return f_.unit; }
    InputFlags flags() const { return f_.flags; }
    const ScrollAxisValues& axis1() const { return f_.axis1; }
    const ScrollAxisValues& axis2() const { return f_.axis2; }
    const ScrollAxisValues& axis3() const { return f_.axis3; }
    std::int64_t scrollCount() const { return f_.scrollCount; }
    bool isContinuous() const { return f_.isContinuous; }
    ScrollPhase phase() const { return f_.phase; }
    MomentumPhase momentumPhase() const { return f_.momentumPhase; }
    std::uint64_t segmentToken() const { return f_.segmentToken; }
    std::optional<ScrollBoundaryReason> boundaryReason() const { return f_.boundaryReason; }
    const Fields& fields() const { return f_; }

    ScrollDeltaKind deltaKind() const { return f_.axis1.kind(); }
    // Continuous, no boundary reason, phase none/changed, momentum none/changed.
    bool isValidCoalescibleDelta() const;
    // By boundary reason: phaseTransition needs a began/ended/cancelled/mayBegin
    // phase; momentumTransition a began/ended momentum; propertiesChanged a changed
    // phase or momentum, or both none; no reason is never a boundary.
    bool isValidBoundary() const;

    // JSON: every field by name, "boundaryReason" omitted when absent.
    std::expected<json::Json, InputModelError> toJson() const;
    // Reads every field first, then applies make()'s checks.
    static std::expected<ScrollInput, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const ScrollInput&) const = default;

private:
    explicit ScrollInput(const Fields& fields) : f_(fields) {}
    Fields f_;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::ScrollAxisValues> {
    std::size_t operator()(const veltrin::ScrollAxisValues& v) const noexcept;
};
template <>
struct std::hash<veltrin::ScrollInput> {
    std::size_t operator()(const veltrin::ScrollInput& v) const noexcept;
};

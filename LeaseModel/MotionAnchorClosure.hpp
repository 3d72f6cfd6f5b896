#pragma once

#include <expected>
#include <functional>
#include <optional>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "LeaseModel/ModelJson.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"

namespace veltrin {

// The end of a coalesced-motion anchor: its version, watermark and final totals,
// so the receiver can finish it exactly whatever snapshots it saw.
// JSON: {"finalPointerTotal", "finalScrollTotal" (omitted when absent),
// "inputStateVersion", "tombstone", "watermark"}.
class MotionAnchorClosure {
public:
    // invalidMotionAnchorClosure unless: tombstone is true; the pointer total (and a
    // present scroll total) are valid accumulated totals; and a virgin watermark
    // comes with a zero pointer total and no scroll total.
    static std::expected<MotionAnchorClosure, InputModelError> make(InputStateVersion inputStateVersion,
                                                                    MotionWatermark watermark,
                                                                    const PointerInput& finalPointerTotal,
                                                                    const std::optional<ScrollInput>& finalScrollTotal,
                                                                    bool tombstone);

    InputStateVersion inputStateVersion() const { return inputStateVersion_; }
    MotionWatermark watermark() const { return watermark_; }
    const PointerInput& finalPointerTotal() const { return finalPointerTotal_; }
    const std::optional<ScrollInput>& finalScrollTotal() const { return finalScrollTotal_; }
    bool tombstone() const { return true; }

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<MotionAnchorClosure, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const MotionAnchorClosure&) const = default;

private:
    MotionAnchorClosure(InputStateVersion version, MotionWatermark watermark, const PointerInput& pointer,
                        const std::optional<ScrollInput>& scroll)
        : inputStateVersion_(version), watermark_(watermark), finalPointerTotal_(pointer), finalScrollTotal_(scroll) {}

    InputStateVersion inputStateVersion_;
    MotionWatermark watermark_;
    PointerInput finalPointerTotal_;
    std::optional<ScrollInput> finalScrollTotal_;
};

// A reliable pointer barrier closing the pointer anchor. JSON: {"closure", "event"}.
class PointerBarrierOperation {
public:
    // invalidPointerBarrier unless the event is a pointerBarrier carrying the
    // closure's version and a payload equal to the closure's final pointer total.
    static std::expected<PointerBarrierOperation, InputModelError> make(const TaggedInputEvent& event,
                                                                        const MotionAnchorClosure& closure);

    const TaggedInputEvent& event() const { return event_; }
    const MotionAnchorClosure& closure() const { return closure_; }

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<PointerBarrierOperation, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const PointerBarrierOperation&) const = default;

private:
    PointerBarrierOperation(const TaggedInputEvent& event, const MotionAnchorClosure& closure)
        : event_(event), closure_(closure) {}
    TaggedInputEvent event_;
    MotionAnchorClosure closure_;
};

// A reliable scroll boundary closing the scroll anchor. JSON: {"closure", "event"}.
class ScrollBoundaryOperation {
public:
    // invalidScrollBoundary unless the closure's version is below the largest value,
    // the event is a scrollBoundary with individual axes and flags inside the mask,
    // and the event carries the closure's version plus one.
    static std::expected<ScrollBoundaryOperation, InputModelError> make(const TaggedInputEvent& event,
                                                                        const MotionAnchorClosure& closure);

    const TaggedInputEvent& event() const { return event_; }
    const MotionAnchorClosure& closure() const { return closure_; }

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<ScrollBoundaryOperation, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const ScrollBoundaryOperation&) const = default;

private:
    ScrollBoundaryOperation(const TaggedInputEvent& event, const MotionAnchorClosure& closure)
        : event_(event), closure_(closure) {}
    TaggedInputEvent event_;
    MotionAnchorClosure closure_;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::MotionAnchorClosure> {
    std::size_t operator()(const veltrin::MotionAnchorClosure& v) const noexcept;
};
template <>
struct std::hash<veltrin::PointerBarrierOperation> {
    std::size_t operator()(const veltrin::PointerBarrierOperation& v) const noexcept;
};
template <>
struct std::hash<veltrin::ScrollBoundaryOperation> {
    std::size_t operator()(const veltrin::ScrollBoundaryOperation& v) const noexcept;
};

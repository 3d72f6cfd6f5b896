#pragma once

#include <expected>
#include <functional>

#include "LeaseModel/InputEvent.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/ModelJson.hpp"

namespace veltrin {

// An input event under a lease: the fence it was routed under, its place in the
// gap-free reliable stream of that fence, and the held-input state version (the
// next one for a state-changing event, the current one for motion). Building it
// checks nothing; whoever admits it judges fence, sequence and version.
// JSON: {"event", "fence", "inputStateVersion", "sequence"}.
struct TaggedInputEvent {
    LeaseFenceIdentity fence;
    ReliableSequence sequence;
    InputStateVersion inputStateVersion;
    InputEvent event;

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<TaggedInputEvent, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const TaggedInputEvent&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::TaggedInputEvent> {
    std::size_t operator()(const veltrin::TaggedInputEvent& v) const noexcept;
};

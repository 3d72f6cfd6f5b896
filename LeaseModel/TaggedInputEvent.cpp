#include "LeaseModel/TaggedInputEvent.hpp"

#include "Toolkit/Hashing.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

std::expected<json::Json, InputModelError> TaggedInputEvent::toJson() const {
    VELTRIN_TRY(auto eventJson, event.toJson());
    return json::Json{{"event", std::move(eventJson)},
                      {"fence", fence.toJson()},
                      {"inputStateVersion", inputStateVersion.toJson()},
                      {"sequence", sequence.toJson()}};
}

std::expected<TaggedInputEvent, ModelJsonError> TaggedInputEvent::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto fence, model_json::readField(value, "fence", LeaseFenceIdentity::fromJson));
    VELTRIN_TRY(auto sequence, model_json::readField(value, "sequence", ReliableSequence::fromJson));
    VELTRIN_TRY(auto version, model_json::readField(value, "inputStateVersion", InputStateVersion::fromJson));
    VELTRIN_TRY(auto event, model_json::readField(value, "event", InputEvent::fromJson));
    return TaggedInputEvent{fence, sequence, version, event};
}

}  // namespace veltrin

std::size_t std::hash<veltrin::TaggedInputEvent>::operator()(const veltrin::TaggedInputEvent& v) const noexcept {
    return veltrin::hashValues(v.fence, v.sequence, v.inputStateVersion, v.event);
}

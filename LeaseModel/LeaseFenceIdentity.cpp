#include "LeaseModel/LeaseFenceIdentity.hpp"

#include "Toolkit/Hashing.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

json::Json LeaseFenceIdentity::toJson() const {
    return json::Json{{"epoch", epoch.toJson()}, {"generation", generation.toJson()}, {"sessionID", sessionID.toJson()}};
}

std::expected<LeaseFenceIdentity, ModelJsonError> LeaseFenceIdentity::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto sessionID, model_json::readField(value, "sessionID", SessionID::fromJson));
    VELTRIN_TRY(auto epoch, model_json::readField(value, "epoch", EpochID::fromJson));
    VELTRIN_TRY(auto generation, model_json::readField(value, "generation", LeaseGeneration::fromJson));
    return LeaseFenceIdentity{sessionID, epoch, generation};
}

}  // namespace veltrin

std::size_t std::hash<veltrin::LeaseFenceIdentity>::operator()(const veltrin::LeaseFenceIdentity& fence) const noexcept {
    return veltrin::hashValues(fence.sessionID, fence.epoch, fence.generation);
}

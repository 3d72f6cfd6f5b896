#include "LeaseModel/LeaseMessages.hpp"

#include "Toolkit/Hashing.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

template <>
std::optional<CleanupResult> enumFromRaw<CleanupResult>(std::uint8_t raw) {
    if (raw == 1 || raw == 2) return static_cast<CleanupResult>(raw);
    return std::nullopt;
}

namespace {

template <typename Message>
std::expected<Message, ModelJsonError> readFenceMessage(const json::Json& value) {
    VELTRIN_TRY(auto fence, model_json::readField(value, "fence", LeaseFenceIdentity::fromJson));
    return Message{fence};
}

}  // namespace

json::Json BeginEpoch::toJson() const {
    return json::Json{{"epoch", epoch.toJson()}, {"readinessSequence", readinessSequence.toJson()}, {"sessionID", sessionID.toJson()}};
}

std::expected<BeginEpoch, ModelJsonError> BeginEpoch::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto sessionID, model_json::readField(value, "sessionID", SessionID::fromJson));
    VELTRIN_TRY(auto epoch, model_json::readField(value, "epoch", EpochID::fromJson));
    VELTRIN_TRY(auto readiness, model_json::readField(value, "readinessSequence", ReadinessSequence::fromJson));
    return BeginEpoch{sessionID, epoch, readiness};
}

json::Json EpochReady::toJson() const {
    return json::Json{{"epoch", epoch.toJson()},
                      {"helperInstanceID", helperInstanceID.toJson()},
                      {"readinessSequence", readinessSequence.toJson()},
                      {"sessionID", sessionID.toJson()}};
}

std::expected<EpochReady, ModelJsonError> EpochReady::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto sessionID, model_json::readField(value, "sessionID", SessionID::fromJson));
    VELTRIN_TRY(auto epoch, model_json::readField(value, "epoch", EpochID::fromJson));
    VELTRIN_TRY(auto readiness, model_json::readField(value, "readinessSequence", ReadinessSequence::fromJson));
    VELTRIN_TRY(auto helper, model_json::readField(value, "helperInstanceID", SessionID::fromJson));
    return EpochReady{sessionID, epoch, readiness, helper};
}

std::expected<LeaseRenewal, LeaseWireError> LeaseRenewal::make(const LeaseFenceIdentity& fence, LeaseOwner owner,
                                                               std::uint16_t ttlMilliseconds) {
    if (ttlMilliseconds != requiredTTLMilliseconds) return std::unexpected(LeaseWireError::invalidTTL(ttlMilliseconds));
    return LeaseRenewal(fence, owner);
}

json::Json LeaseRenewal::toJson() const {
    return json::Json{{"fence", fence_.toJson()}, {"owner", rawValue(owner_)}, {"ttlMilliseconds", ttlMilliseconds()}};
}

std::expected<LeaseRenewal, ModelJsonError> LeaseRenewal::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto fence, model_json::readField(value, "fence", LeaseFenceIdentity::fromJson));
    VELTRIN_TRY(auto owner, model_json::fieldEnum<LeaseOwner>(value, "owner"));
    VELTRIN_TRY(auto ttl, model_json::fieldUInt16(value, "ttlMilliseconds"));
    VELTRIN_TRY(auto renewal, make(fence, owner, ttl));
    return renewal;
}

json::Json LeaseAcknowledgement::toJson() const { return json::Json{{"fence", fence.toJson()}}; }
std::expected<LeaseAcknowledgement, ModelJsonError> LeaseAcknowledgement::fromJson(const json::Json& value) {
    return readFenceMessage<LeaseAcknowledgement>(value);
}
json::Json LeaseCommit::toJson() const { return json::Json{{"fence", fence.toJson()}}; }
std::expected<LeaseCommit, ModelJsonError> LeaseCommit::fromJson(const json::Json& value) {
    return readFenceMessage<LeaseCommit>(value);
}
json::Json LeaseCommitted::toJson() const { return json::Json{{"fence", fence.toJson()}}; }
std::expected<LeaseCommitted, ModelJsonError> LeaseCommitted::fromJson(const json::Json& value) {
    return readFenceMessage<LeaseCommitted>(value);
}

json::Json RevokeLease::toJson() const { return json::Json{{"epoch", epoch.toJson()}, {"sessionID", sessionID.toJson()}}; }

std::expected<RevokeLease, ModelJsonError> RevokeLease::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto sessionID, model_json::readField(value, "sessionID", SessionID::fromJson));
    VELTRIN_TRY(auto epoch, model_json::readField(value, "epoch", EpochID::fromJson));
    return RevokeLease{sessionID, epoch};
}

json::Json LeaseRevoked::toJson() const {
    json::Json out{{"cleanup", rawValue(cleanup)}, {"epoch", epoch.toJson()}, {"sessionID", sessionID.toJson()}};
    if (lastPosted) out["lastPostedSequence"] = lastPosted->toJson();
    return out;
}

std::expected<LeaseRevoked, ModelJsonError> LeaseRevoked::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto sessionID, model_json::readField(value, "sessionID", SessionID::fromJson));
    VELTRIN_TRY(auto epoch, model_json::readField(value, "epoch", EpochID::fromJson));
    VELTRIN_TRY(auto cleanup, model_json::fieldEnum<CleanupResult>(value, "cleanup"));
    std::optional<ReliableSequence> lastPosted;
    if (json::member(value, "lastPostedSequence")) {
        VELTRIN_TRY(auto sequence, model_json::readField(value, "lastPostedSequence", ReliableSequence::fromJson));
        lastPosted = sequence;
    }
    return LeaseRevoked{sessionID, epoch, cleanup, lastPosted};
}

}  // namespace veltrin

using veltrin::hashValues;
std::size_t std::hash<veltrin::BeginEpoch>::operator()(const veltrin::BeginEpoch& v) const noexcept {
    return hashValues(v.sessionID, v.epoch, v.readinessSequence);
}
std::size_t std::hash<veltrin::EpochReady>::operator()(const veltrin::EpochReady& v) const noexcept {
    return hashValues(v.sessionID, v.epoch, v.readinessSequence, v.helperInstanceID);
}
std::size_t std::hash<veltrin::LeaseRenewal>::operator()(const veltrin::LeaseRenewal& v) const noexcept {
    return hashValues(v.fence(), v.owner(), v.ttlMilliseconds());
}
std::size_t std::hash<veltrin::LeaseAcknowledgement>::operator()(const veltrin::LeaseAcknowledgement& v) const noexcept {
    return hashValues(v.fence);
}
std::size_t std::hash<veltrin::LeaseCommit>::operator()(const veltrin::LeaseCommit& v) const noexcept {
    return hashValues(v.fence);
}
std::size_t std::hash<veltrin::LeaseCommitted>::operator()(const veltrin::LeaseCommitted& v) const noexcept {
    return hashValues(v.fence);
}
std::size_t std::hash<veltrin::RevokeLease>::operator()(const veltrin::RevokeLease& v) const noexcept {
    return hashValues(v.sessionID, v.epoch);
}
std::size_t std::hash<veltrin::LeaseRevoked>::operator()(const veltrin::LeaseRevoked& v) const noexcept {
    return hashValues(v.sessionID, v.epoch, v.cleanup, v.lastPosted);
}

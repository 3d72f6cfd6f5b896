#include "PeerLink/GazeReport.hpp"

namespace veltrin {

namespace {

// An optional member: missing and null both mean absent. Nothing when present
// with a value of the wrong type.
template <typename T, typename Reader>
bool readOptional(const json::Json& object, std::string_view key, Reader reader, std::optional<T>& out) {
    const json::Json* m = json::member(object, key);
    if (m == nullptr || m->is_null()) {
        out.reset();
        return true;
    }
    auto v = reader(*m);
    if (!v) return false;
    out = *v;
    return true;
}

}  // namespace

json::Json GazeReport::toJson() const {
    json::Json out = json::Json::object();
    out["healthSeq"] = healthSeq;
    out["cameraOperational"] = cameraOperational;
    out["locked"] = locked;
    out["ready"] = ready;
    out["healthAgeMs"] = healthAgeMs;
    out["score"] = score;
    out["neutralScore"] = neutralScore;
    out["confidence"] = confidence;
    out["sampleAgeMs"] = sampleAgeMs;
    out["sampleSeq"] = sampleSeq;
    if (evidenceRunID) out["evidenceRunID"] = *evidenceRunID;
    if (evidenceLowerBoundAgeMs) out["evidenceLowerBoundAgeMs"] = *evidenceLowerBoundAgeMs;
    if (echoPingID) out["echoPingID"] = *echoPingID;
    if (echoPingAgeMs) out["echoPingAgeMs"] = *echoPingAgeMs;
    return out;
}

std::optional<GazeReport> GazeReport::fromJson(const json::Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto healthSeq = json::readMember(value, "healthSeq", json::readUInt64);
    auto cameraOperational = json::readMember(value, "cameraOperational", json::readBool);
    auto locked = json::readMember(value, "locked", json::readBool);
    auto ready = json::readMember(value, "ready", json::readBool);
    auto healthAgeMs = json::readMember(value, "healthAgeMs", json::readDouble);
    auto score = json::readMember(value, "score", json::readDouble);
    auto neutralScore = json::readMember(value, "neutralScore", json::readDouble);
    auto confidence = json::readMember(value, "confidence", json::readDouble);
    auto sampleAgeMs = json::readMember(value, "sampleAgeMs", json::readDouble);
    auto sampleSeq = json::readMember(value, "sampleSeq", json::readUInt64);
    if (!healthSeq || !cameraOperational || !locked || !ready || !healthAgeMs || !score || !neutralScore ||
        !confidence || !sampleAgeMs || !sampleSeq) {
        return std::nullopt;
    }
    GazeReport report;
    report.healthSeq = *healthSeq;
    report.cameraOperational = *cameraOperational;
    report.locked = *locked;
    report.ready = *ready;
    report.healthAgeMs = *healthAgeMs;
    report.score = *score;
    report.neutralScore = *neutralScore;
    report.confidence = *confidence;
    report.sampleAgeMs = *sampleAgeMs;
    report.sampleSeq = *sampleSeq;
    if (!readOptional(value, "evidenceRunID", json::readUInt64, report.evidenceRunID) ||
        !readOptional(value, "evidenceLowerBoundAgeMs", json::readDouble, report.evidenceLowerBoundAgeMs) ||
        !readOptional(value, "echoPingID", json::readUInt64, report.echoPingID) ||
        !readOptional(value, "echoPingAgeMs", json::readDouble, report.echoPingAgeMs)) {
        return std::nullopt;
    }
    return report;
}

json::Json PathPing::toJson() const {
    json::Json out = json::Json::object();
    out["id"] = id;
    return out;
}

std::optional<PathPing> PathPing::fromJson(const json::Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = json::readMember(value, "id", json::readUInt64);
    if (!id) return std::nullopt;
    return PathPing{*id};
}

}  // namespace veltrin

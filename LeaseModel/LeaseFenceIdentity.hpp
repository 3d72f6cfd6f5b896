#pragma once

#include <expected>
#include <functional>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/ModelJson.hpp"
#include "LeaseModel/SessionID.hpp"

namespace veltrin {

// The lease fence {session, epoch, generation} that tags renewals,
// acknowledgements, commits, tagged input, motion snapshots and injector arms.
// Equal when all three parts are equal; it has no ordering (code that needs the
// later of two fences compares epoch and generation itself).
struct LeaseFenceIdentity {
    SessionID sessionID;
    EpochID epoch;
    LeaseGeneration generation;

    // {"epoch", "generation", "sessionID"}
    json::Json toJson() const;
    static std::expected<LeaseFenceIdentity, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const LeaseFenceIdentity&) const = default;
};

// Two fences of one epoch of one session, whatever their generations.
inline bool sameSessionAndEpoch(const LeaseFenceIdentity& a, const LeaseFenceIdentity& b) {
    return a.sessionID == b.sessionID && a.epoch == b.epoch;
}

}  // namespace veltrin

template <>
struct std::hash<veltrin::LeaseFenceIdentity> {
    std::size_t operator()(const veltrin::LeaseFenceIdentity& fence) const noexcept;
};

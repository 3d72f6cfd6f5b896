#pragma once

#include <functional>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/SessionID.hpp"

namespace veltrin {

// The lease epoch that parked the host cursor; only its restore may bring it back.
struct CursorOwnershipToken {
    SessionID sessionID;
    EpochID epoch;

    bool operator==(const CursorOwnershipToken&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::CursorOwnershipToken> {
    std::size_t operator()(const veltrin::CursorOwnershipToken& token) const noexcept;
};

#pragma once

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/SessionID.hpp"

namespace veltrin {

// The highest reliable sequence the injector helper accepted in one epoch of one session: every
// reliable item of that epoch up to it was posted.
struct PostedReliableSequence {
    SessionID sessionID;
    EpochID epoch;
    ReliableSequence sequence;

    bool operator==(const PostedReliableSequence&) const = default;
};

}  // namespace veltrin

#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "LeaseModel/InputModelError.hpp"
#include "VeltrinRuntime/Input/PhysicalInputBaseline.hpp"

namespace veltrin {

// Refusals of the router's control operations (and of the route coordinator);
// description() is the case name.
enum class HostInputRouterError : std::uint8_t {
    zeroResourceGeneration, staleResourceGeneration, abortNotSettled, invalidHoldTransition, barrierNotDrained,
    physicalStateNotNeutral, identifierOverflow, callbacksNotDrained, returnQuarantineRequired, returnGuardMismatch,
    physicalBaselineRequired, stalePhysicalBaseline, baselineCallbackRace,
};

std::string_view description(HostInputRouterError error);

// A control operation fails with the router's own error, the ledger's refusal to begin a
// remote epoch, or an input model error (a zero or exhausted identifier).
using HostInputRouterFailure = std::variant<HostInputRouterError, PhysicalInputLedgerError, InputModelError>;

}  // namespace veltrin

#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "VeltrinRuntime/Input/HostReturnSettlementProof.hpp"
#include "VeltrinRuntime/Input/HostRoutePermit.hpp"

namespace veltrin {

// The control plane's orders to the host input router, applied by the route coordinator.
struct HostInputRouteIntent {
    // Install the first route of an epoch, committing a staged permit when it is the same.
    struct InstallInitial { HostRoutePermit permit; bool operator==(const InstallInitial&) const = default; };
    // Hold input under a new lease generation.
    struct BeginRenewalHold { HostRoutePermit permit; bool operator==(const BeginRenewalHold&) const = default; };
    // Release held input under the committed generation.
    struct CommitRenewal { HostRoutePermit permit; bool operator==(const CommitRenewal&) const = default; };
    // Quarantine input while returning to the host.
    struct BeginReturnQuarantine { HostRoutePermit permit; bool operator==(const BeginReturnQuarantine&) const = default; };
    // A return while no route is installed.
    struct BeginReturnConsumeOnly {
        std::uint64_t resourceGeneration;
        std::optional<LeaseFenceIdentity> fence;
        bool operator==(const BeginReturnConsumeOnly&) const = default;
    };
    // The end of a return.
    struct SettleHost {
        std::uint64_t resourceGeneration;
        HostReturnSettlementProof proof;
        bool operator==(const SettleHost&) const = default;
    };

    using Value = std::variant<InstallInitial, BeginRenewalHold, CommitRenewal, BeginReturnQuarantine,
                               BeginReturnConsumeOnly, SettleHost>;
    enum class Case : std::uint8_t {
        installInitial, beginRenewalHold, commitRenewal, beginReturnQuarantine, beginReturnConsumeOnly, settleHost,
    };

    Value value;

    static HostInputRouteIntent installInitial(const HostRoutePermit& p) { return {InstallInitial{p}}; }
    static HostInputRouteIntent beginRenewalHold(const HostRoutePermit& p) { return {BeginRenewalHold{p}}; }
    static HostInputRouteIntent commitRenewal(const HostRoutePermit& p) { return {CommitRenewal{p}}; }
    static HostInputRouteIntent beginReturnQuarantine(const HostRoutePermit& p) { return {BeginReturnQuarantine{p}}; }
    static HostInputRouteIntent beginReturnConsumeOnly(std::uint64_t resourceGeneration,
                                                       std::optional<LeaseFenceIdentity> fence) {
        return {BeginReturnConsumeOnly{resourceGeneration, fence}};
    }
    static HostInputRouteIntent settleHost(std::uint64_t resourceGeneration, const HostReturnSettlementProof& proof) {
        return {SettleHost{resourceGeneration, proof}};
    }

    Case kind() const { return static_cast<Case>(value.index()); }

    bool operator==(const HostInputRouteIntent&) const = default;
};

}  // namespace veltrin

#pragma once

#include <variant>

#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionIssue.hpp"

namespace veltrin {

// How a control preparation ended: control mode in force with this configuration, measure-only
// mode kept for a reason, or control activation switched off in this configuration of the
// application.
struct PreparingControlOutcome {
    struct Activated {
        ActiveConfig config;
        bool operator==(const Activated&) const = default;
    };
    struct RemainedRovori {
        InputPermissionIssue issue;
        bool operator==(const RemainedRovori&) const = default;
    };
    struct FeatureDisabled {
        bool operator==(const FeatureDisabled&) const = default;
    };

    std::variant<Activated, RemainedRovori, FeatureDisabled> value;

    static PreparingControlOutcome activated(ActiveConfig config) { return {Activated{std::move(config)}}; }
    static PreparingControlOutcome remainedRovori(InputPermissionIssue issue) { return {RemainedRovori{issue}}; }
    static PreparingControlOutcome featureDisabled() { return {FeatureDisabled{}}; }

    bool operator==(const PreparingControlOutcome&) const = default;
};

}  // namespace veltrin

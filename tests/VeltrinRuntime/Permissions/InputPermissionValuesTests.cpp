#include <gtest/gtest.h>

#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VeltrinRuntime/Permissions/InputCapabilityStatus.hpp"

namespace veltrin {
namespace {

TEST(InputPermissionValuesTest, EveryCaseRoundTripsThroughItsOwnNameAndNothingElseConstructs) {
    std::set<std::string> names;
    for (const auto phase : allInputPermissionPhases) {
        names.emplace(rawValue(phase));
        EXPECT_EQ(inputPermissionPhaseFromRawValue(rawValue(phase)), phase);
    }
    EXPECT_EQ(names.size(), allInputPermissionPhases.size());
    names.clear();
    for (const auto issue : allInputPermissionIssues) {
        names.emplace(rawValue(issue));
        EXPECT_EQ(inputPermissionIssueFromRawValue(rawValue(issue)), issue);
    }
    EXPECT_EQ(names.size(), allInputPermissionIssues.size());
    EXPECT_EQ(rawValue(InputPermissionIssue::captureProbeNotObserved), "captureProbeNotObserved");
    EXPECT_EQ(rawValue(InputPermissionPhase::deniedOrRestricted), "deniedOrRestricted");

    for (const char* text : {"", "Granted", "granted ", "deniedorrestricted", "unknown"}) {
        EXPECT_FALSE(inputPermissionPhaseFromRawValue(text).has_value()) << text;
    }
    for (const char* text : {"", "OperationCancelled", "operationCancelled\n", "captureprobefailed", "granted"}) {
        EXPECT_FALSE(inputPermissionIssueFromRawValue(text).has_value()) << text;
    }
}

// Granted means the phase is granted, whatever issue a status carries; the ready-made
// statuses carry the issue they are given and no other.
TEST(InputPermissionValuesTest, OnlyTheGrantedPhaseIsGrantedWhateverTheIssue) {
    std::vector<std::optional<InputPermissionIssue>> issues{std::nullopt};
    issues.insert(issues.end(), allInputPermissionIssues.begin(), allInputPermissionIssues.end());
    for (const auto phase : allInputPermissionPhases) {
        for (const auto& issue : issues) {
            EXPECT_EQ((InputCapabilityStatus{phase, issue}).isGranted(), phase == InputPermissionPhase::granted)
                << rawValue(phase) << " " << (issue ? rawValue(*issue) : "none");
        }
    }

    const std::vector<std::pair<InputCapabilityStatus, InputCapabilityStatus>> readyMade = {
        {InputCapabilityStatus{}, {InputPermissionPhase::pending, std::nullopt}},
        {InputCapabilityStatus::pending(), {InputPermissionPhase::pending, std::nullopt}},
        {InputCapabilityStatus::checking(), {InputPermissionPhase::checking, std::nullopt}},
        {InputCapabilityStatus::granted(), {InputPermissionPhase::granted, std::nullopt}},
    };
    for (const auto& [made, expected] : readyMade) EXPECT_EQ(made, expected) << rawValue(expected.phase);
    for (const auto issue : allInputPermissionIssues) {
        EXPECT_EQ(InputCapabilityStatus::pending(issue), (InputCapabilityStatus{InputPermissionPhase::pending, issue}));
        EXPECT_EQ(InputCapabilityStatus::deniedOrRestricted(issue),
                  (InputCapabilityStatus{InputPermissionPhase::deniedOrRestricted, issue}));
        EXPECT_EQ(InputCapabilityStatus::error(issue), (InputCapabilityStatus{InputPermissionPhase::error, issue}));
    }
}

}  // namespace
}  // namespace veltrin

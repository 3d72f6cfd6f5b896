#include <gtest/gtest.h>

#include <set>
#include <string>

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

TEST(InputPermissionValuesTest, ReadyMadeStatusesAndGrantedness) {
    EXPECT_EQ(InputCapabilityStatus{}, InputCapabilityStatus::pending());
    EXPECT_EQ(InputCapabilityStatus::checking().phase, InputPermissionPhase::checking);
    EXPECT_TRUE(InputCapabilityStatus::granted().isGranted());
    EXPECT_FALSE(InputCapabilityStatus::granted().issue.has_value());
    const auto failed = InputCapabilityStatus::error(InputPermissionIssue::captureTapStartFailed);
    EXPECT_EQ(failed.phase, InputPermissionPhase::error);
    EXPECT_EQ(failed.issue, InputPermissionIssue::captureTapStartFailed);
    EXPECT_FALSE(failed.isGranted());
    EXPECT_FALSE(InputCapabilityStatus::deniedOrRestricted(InputPermissionIssue::ambiguousDenial).isGranted());
    EXPECT_EQ(InputCapabilityStatus::pending(InputPermissionIssue::operationInProgress).phase,
              InputPermissionPhase::pending);
    // A granted phase stays granted whatever issue it carries.
    EXPECT_TRUE((InputCapabilityStatus{InputPermissionPhase::granted, InputPermissionIssue::selfTestFailed}).isGranted());
}

}  // namespace
}  // namespace veltrin

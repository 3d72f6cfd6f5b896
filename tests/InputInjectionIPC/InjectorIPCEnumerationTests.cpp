#include <gtest/gtest.h>

#include "InputInjectionIPC/InjectorIPCFailureCode.hpp"
#include "InputInjectionIPC/InjectorIPCOperation.hpp"
#include "InputInjectionIPC/InjectorIPCResults.hpp"

namespace veltrin {
namespace {

TEST(InjectorIPCEnumerations, RawValuesOutsideTheListedOnesGiveNothing) {
    EXPECT_FALSE(injectorIPCOperation(0));
    EXPECT_FALSE(injectorIPCOperation(13));
    EXPECT_FALSE(injectorIPCServicePhase(0));
    EXPECT_FALSE(injectorIPCServicePhase(8));
    EXPECT_FALSE(injectorIPCFailureCode(0));
    EXPECT_FALSE(injectorIPCFailureCode(14));
    EXPECT_FALSE(injectorIPCFailureCode(0x0101));
    for (std::uint8_t raw : {0, 3, 255}) {
        EXPECT_FALSE(injectorIPCArmResult(raw));
        EXPECT_FALSE(injectorIPCSelfTestResult(raw));
        EXPECT_FALSE(injectorIPCPostEventAccessResult(raw));
    }
}

TEST(InjectorIPCEnumerations, RawValuesRoundTrip) {
    for (std::uint8_t raw = 1; raw <= 12; ++raw) EXPECT_EQ(rawValue(*injectorIPCOperation(raw)), raw);
    for (std::uint8_t raw = 1; raw <= 7; ++raw) EXPECT_EQ(rawValue(*injectorIPCServicePhase(raw)), raw);
    for (std::uint16_t raw = 1; raw <= 13; ++raw) EXPECT_EQ(rawValue(*injectorIPCFailureCode(raw)), raw);
    EXPECT_EQ(injectorIPCArmResult(2), InjectorIPCArmResult::alreadyArmed);
    EXPECT_EQ(injectorIPCSelfTestResult(1), InjectorIPCSelfTestResult::passed);
    EXPECT_EQ(injectorIPCPostEventAccessResult(2), InjectorIPCPostEventAccessResult::deniedOrRestricted);
    EXPECT_EQ(injectorIPCServicePhase(7), InjectorIPCServicePhase::checkingPostEventAccess);
    EXPECT_EQ(injectorIPCFailureCode(13), InjectorIPCFailureCode::internalFailure);
}

TEST(InjectorIPCEnumerations, AllOperationsRunInRawOrderWithTheirNames) {
    ASSERT_EQ(allInjectorIPCOperations.size(), 12u);
    for (std::size_t i = 0; i < allInjectorIPCOperations.size(); ++i) {
        EXPECT_EQ(rawValue(allInjectorIPCOperations[i]), i + 1);
    }
    EXPECT_EQ(description(InjectorIPCOperation::beginControllerSession), "beginControllerSession");
    EXPECT_EQ(description(InjectorIPCOperation::checkPostEventAccess), "checkPostEventAccess");
    EXPECT_EQ(description(InjectorIPCFailureCode::permissionDeniedOrRestricted), "permissionDeniedOrRestricted");
}

}  // namespace
}  // namespace veltrin

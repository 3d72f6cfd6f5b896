#include "VeltrinRuntime/RuntimeRole.hpp"

#include <gtest/gtest.h>

namespace veltrin {
namespace {

TEST(RuntimeRole, TextFormIsExactlyTheTwoCaseNames) {
    EXPECT_EQ(rawValue(RuntimeRole::host), "host");
    EXPECT_EQ(rawValue(RuntimeRole::satellite), "satellite");
    for (RuntimeRole role : allRuntimeRoles) {
        EXPECT_EQ(runtimeRoleFromRawValue(rawValue(role)), role);
        EXPECT_EQ(description(role), rawValue(role));
    }
    for (const char* text : {"", "Host", "SATELLITE", " host", "host\n", "client"}) {
        EXPECT_EQ(runtimeRoleFromRawValue(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace veltrin

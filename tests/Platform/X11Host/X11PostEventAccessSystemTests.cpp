#include "Platform/X11Host/X11PostEventAccessSystem.hpp"

#include <gtest/gtest.h>

#include "VeltrinRuntime/Permissions/LiveHostPostEventAccessProvider.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

TEST(X11PostEventAccessSystem, MayPostOnADisplayWithXTest) {
    VELTRIN_REQUIRE_XVFB(display);
    X11PostEventAccessSystem system(display);
    EXPECT_TRUE(system.preflightPostEventAccess());
    EXPECT_TRUE(system.requestPostEventAccess());
    EXPECT_FALSE(system.hasExplicitManagedPolicyRestriction());
}

TEST(X11PostEventAccessSystem, MayNotPostWithoutADisplay) {
    X11PostEventAccessSystem system(":999");
    EXPECT_FALSE(system.preflightPostEventAccess());
    EXPECT_FALSE(system.requestPostEventAccess());
    EXPECT_FALSE(system.hasExplicitManagedPolicyRestriction());
}

}  // namespace
}  // namespace veltrin

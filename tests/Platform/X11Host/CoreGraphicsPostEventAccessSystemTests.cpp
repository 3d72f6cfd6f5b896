#include "Platform/X11Host/CoreGraphicsPostEventAccessSystem.hpp"

#include <gtest/gtest.h>

#include "VeltrinRuntime/Permissions/LiveHostPostEventAccessProvider.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

TEST(CoreGraphicsPostEventAccessSystem, MayPostOnADisplayWithXTest) {
    VELTRIN_REQUIRE_XVFB(display);
    CoreGraphicsPostEventAccessSystem system(display);
    EXPECT_TRUE(system.preflightPostEventAccess());
    EXPECT_TRUE(system.requestPostEventAccess());
    EXPECT_FALSE(system.hasExplicitManagedPolicyRestriction());
}

TEST(CoreGraphicsPostEventAccessSystem, MayNotPostWithoutADisplay) {
    CoreGraphicsPostEventAccessSystem system(":999");
    EXPECT_FALSE(system.preflightPostEventAccess());
    EXPECT_FALSE(system.requestPostEventAccess());
    EXPECT_FALSE(system.hasExplicitManagedPolicyRestriction());
}

}  // namespace
}  // namespace veltrin

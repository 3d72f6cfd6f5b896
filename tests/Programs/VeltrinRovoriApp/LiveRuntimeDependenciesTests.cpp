#include <gtest/gtest.h>

#include "Programs/VeltrinRovoriApp/LiveRuntimeDependencies.hpp"

namespace veltrin {
namespace {

// This test program carries no executable identity, as an unsigned tool: no team, so the
// live wiring makes no injector client (and reports nothing).
TEST(LiveRuntimeDependencies, ProgramWithoutIdentityGetsNoInjectorClient) {
    EXPECT_EQ(makeLiveInjectorClient(), nullptr);
}

}  // namespace
}  // namespace veltrin

#include <gtest/gtest.h>

#include "VeltrinRuntime/Permissions/CameraAuthorizationService.hpp"
#include "VeltrinRuntime/Permissions/ManualCameraAuthorizationProvider.hpp"

#include <optional>

namespace veltrin {
namespace {

using State = CameraAuthorizationState;

TEST(CameraAuthorizationService, AsksOnlyWhileUndecidedAndAnswersFromTheReply) {
    struct Case {
        State state;
        bool userGrants;
        CameraAuthorizationDecision expected;
        int requests;
    };
    const Case cases[] = {
        {State::denied, true, {State::denied, false}, 0},
        {State::restricted, true, {State::restricted, false}, 0},
        {State::authorized, false, {State::authorized, false}, 0},
        {State::notDetermined, false, {State::denied, true}, 1},
        {State::notDetermined, true, {State::authorized, true}, 1},
    };
    for (const Case& c : cases) {
        auto provider = std::make_shared<ManualCameraAuthorizationProvider>(c.state);
        provider->setAnswer(c.userGrants);
        const CameraAuthorizationService service(provider);
        EXPECT_EQ(service.currentState(), c.state);
        std::optional<CameraAuthorizationDecision> decision;
        service.requestAuthorizationIfNeeded([&](CameraAuthorizationDecision d) { decision = d; });
        ASSERT_TRUE(decision);
        EXPECT_EQ(*decision, c.expected);
        EXPECT_EQ(decision->mayStartCapture(), c.expected.state == State::authorized);
        EXPECT_EQ(provider->requestCount(), c.requests);
    }
}

}  // namespace
}  // namespace veltrin

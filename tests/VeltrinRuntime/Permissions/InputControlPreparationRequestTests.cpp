#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationRequest.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;

TEST(InputControlPreparationRequest, DerivedValues) {
    auto controlled = oldActive();
    controlled.inputMode = InputMode::control;
    EXPECT_TRUE(InputControlPreparationRequest::active(controlled).alreadyControlsInput());
    EXPECT_FALSE(InputControlPreparationRequest::active(oldActive()).alreadyControlsInput());
    EXPECT_FALSE(InputControlPreparationRequest::draft(candidateDraft()).alreadyControlsInput());
    EXPECT_EQ(InputControlPreparationRequest::active(oldActive()).role(), RuntimeRole::satellite);
    EXPECT_EQ(InputControlPreparationRequest::draft(OnboardingDraft::fresh()).role(), std::nullopt);
}

TEST(InputControlPreparationRequest, AcceptsOnlyTheControlFormOfTheRequest) {
    auto controlled = oldActive();
    controlled.inputMode = InputMode::control;
    const auto active = InputControlPreparationRequest::active(oldActive());
    EXPECT_TRUE(active.acceptsCommittedControl(controlled));
    EXPECT_FALSE(active.acceptsCommittedControl(oldActive()));  // still measuring only
    auto otherCamera = controlled;
    otherCamera.cameraID = "other";
    EXPECT_FALSE(active.acceptsCommittedControl(otherCamera));

    const auto draft = candidateDraft();
    const auto fromDraft = InputControlPreparationRequest::draft(draft);
    auto committed = controlled;
    committed.committedDraftID = draft.draftID;
    EXPECT_TRUE(fromDraft.acceptsCommittedControl(committed));
    committed.committedDraftID.reset();
    EXPECT_FALSE(fromDraft.acceptsCommittedControl(committed));
    committed.committedDraftID = DraftID::random();
    EXPECT_FALSE(fromDraft.acceptsCommittedControl(committed));
}

}  // namespace
}  // namespace veltrin

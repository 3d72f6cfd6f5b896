#pragma once

// What every `RuntimeConfigurationManaging` store answers the runtime, as one table of cases
// run against the in-memory fake of the runtime's tests and against the real
// `ConfigurationCoordinator`, so that the fake cannot drift from the store it stands for. Each
// test file instantiates the typed test with an environment type:
//   struct Env {
//     // Why this environment cannot run here, or nothing ("FAILED ..." fails the test).
//     static std::optional<std::string> unavailable();
//     // A store holding `active` (its credential's key stored too) and `draft`.
//     static RuntimeConfigurationContractStore make(const std::optional<ActiveConfig>& active,
//                                                   const std::optional<OnboardingDraft>& draft);
//   };
// The cases are the refusals of stale `expected` values (compare and swap) and what a
// successful change returns and leaves stored.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltrinRuntime/RuntimeConfigurationManaging.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"

namespace veltrin::configuration_test {

struct RuntimeConfigurationContractStore {
    std::shared_ptr<RuntimeConfigurationManaging> manager;
    std::shared_ptr<void> keepAlive;  // the folder and repositories behind the manager
};

// One answer of the store, comparable across stores: the error's description, or the value.
struct ContractAnswer {
    std::optional<std::string> error;
    std::optional<ActiveConfig> active;
    std::optional<OnboardingDraft> draft;
    bool operator==(const ContractAnswer&) const = default;

    static ContractAnswer of(const RuntimeConfigurationManaging::Result<ActiveConfig>& result) {
        if (!result) return {describe(result.error()), {}, {}};
        return {{}, *result, {}};
    }
    static ContractAnswer of(const RuntimeConfigurationManaging::Result<OnboardingDraft>& result) {
        if (!result) return {describe(result.error()), {}, {}};
        return {{}, {}, *result};
    }
    static ContractAnswer of(const RuntimeConfigurationManaging::Result<std::optional<ActiveConfig>>& result) {
        if (!result) return {describe(result.error()), {}, {}};
        return {{}, *result, {}};
    }
    static ContractAnswer of(const RuntimeConfigurationManaging::Result<std::optional<OnboardingDraft>>& result) {
        if (!result) return {describe(result.error()), {}, {}};
        return {{}, {}, *result};
    }
    static ContractAnswer refused(RuntimeConfigurationError error) { return {describe(error), {}, {}}; }
    static ContractAnswer ofActive(ActiveConfig config) { return {{}, std::move(config), {}}; }
    static ContractAnswer ofDraft(OnboardingDraft draft) { return {{}, {}, std::move(draft)}; }
};

inline void PrintTo(const ContractAnswer& answer, std::ostream* out) {
    *out << (answer.error ? *answer.error : std::string("value")) << (answer.active ? " with configuration" : "")
         << (answer.draft ? " with draft" : "");
}

struct RuntimeConfigurationContractCase {
    const char* name;
    std::optional<ActiveConfig> active;
    std::optional<OnboardingDraft> draft;
    std::function<ContractAnswer(RuntimeConfigurationManaging&)> call;
    ContractAnswer answer;
    std::optional<ActiveConfig> activeAfter;
    std::optional<OnboardingDraft> draftAfter;
};

inline std::vector<RuntimeConfigurationContractCase> runtimeConfigurationContractCases() {
    using M = RuntimeConfigurationManaging;
    using A = ContractAnswer;
    const ActiveConfig active = oldActive();
    ActiveConfig stale = active;  // what the runtime saw before the store moved on
    stale.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}};
    ActiveConfig uncalibrated = active;
    uncalibrated.calibration.reset();
    ActiveConfig recalibrated = active;
    recalibrated.cameraID = "camera-new";
    recalibrated.calibration = GazeCalibration{ZoneBox{-25, 25, -5, 15}, ZoneBox{-20, 20, -40, -15},
                                               {ZoneBox{-25, 0, -5, 15}, ZoneBox{0, 25, -5, 15}}, std::nullopt};
    const GazeCalibration fitted = *recalibrated.calibration;
    ActiveConfig shortcutChanged = active;
    shortcutChanged.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}};

    const OnboardingDraft draft = reuseActiveDraft();
    OnboardingDraft edited = draft;
    edited.port = 50200;
    OnboardingDraft movedOn = draft;  // stored after the runtime last saw `draft`
    movedOn.manualHost = "host-c.local";
    OnboardingDraft otherDraft = draft;
    otherDraft.draftID = draftA();

    const auto install = [fitted](std::optional<std::string> camera, ActiveConfig expected) {
        return [fitted, camera, expected](M& m) { return A::of(m.installActiveCalibration(camera, fitted, expected)); };
    };
    const auto invalidate = [](ActiveConfig expected) {
        return [expected](M& m) { return A::of(m.invalidateActiveCalibration(expected)); };
    };
    const auto save = [](OnboardingDraft updated, OnboardingDraft expected) {
        return [updated, expected](M& m) { return A::of(m.saveUpdatedDraft(updated, expected)); };
    };
    const auto shortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}};
    const auto persistShortcut = [shortcut](ActiveConfig expected) {
        return [shortcut, expected](M& m) { return A::of(m.persistPanicShortcut(shortcut, expected)); };
    };

    return {
        {"load the active configuration", active, {}, [](M& m) { return A::of(m.loadActiveConfiguration()); },
         A::ofActive(active), active, {}},
        {"load the draft", active, draft, [](M& m) { return A::of(m.loadOnboardingDraftConfiguration()); },
         A::ofDraft(draft), active, draft},
        {"begin continues the stored draft", active, draft, [](M& m) { return A::of(m.beginOnboardingDraft()); },
         A::ofDraft(draft), active, draft},
        {"save onto the draft last seen", active, draft, save(edited, draft), A::ofDraft(edited), active, edited},
        {"save onto a draft that moved on", active, movedOn, save(edited, draft),
         A::refused(RuntimeConfigurationError::draftChanged), active, movedOn},
        {"save onto another draft", active, otherDraft, save(edited, draft),
         A::refused(RuntimeConfigurationError::draftChanged), active, otherDraft},
        {"save without a stored draft", active, {}, save(edited, draft),
         A::refused(RuntimeConfigurationError::draftChanged), active, {}},
        {"install onto the configuration last seen", active, {}, install("camera-new", active),
         A::ofActive(recalibrated), recalibrated, {}},
        {"install onto a configuration that moved on", active, {}, install("camera-new", stale),
         A::refused(RuntimeConfigurationError::activeConfigurationChanged), active, {}},
        {"install without a stored configuration", {}, {}, install("camera-new", active),
         A::refused(RuntimeConfigurationError::activeConfigurationChanged), {}, {}},
        {"install without a camera", active, {}, install(std::nullopt, active),
         A::refused(RuntimeConfigurationError::invalidDraft), active, {}},
        {"invalidate the configuration last seen", active, {}, invalidate(active), A::ofActive(uncalibrated),
         uncalibrated, {}},
        {"invalidate a configuration that moved on", active, {}, invalidate(stale),
         A::refused(RuntimeConfigurationError::activeConfigurationChanged), active, {}},
        {"invalidate an uncalibrated configuration", uncalibrated, {}, invalidate(uncalibrated),
         A::ofActive(uncalibrated), uncalibrated, {}},
        {"panic shortcut onto the configuration last seen", active, {}, persistShortcut(active),
         A::ofActive(shortcutChanged), shortcutChanged, {}},
        {"panic shortcut onto a configuration that moved on", active, {}, persistShortcut(stale),
         A::refused(RuntimeConfigurationError::activeConfigurationChanged), active, {}},
    };
}

template <typename Env>
class RuntimeConfigurationContract : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = Env::unavailable()) {
            if (why->starts_with("FAILED")) {
                FAIL() << *why;
            } else {
                GTEST_SKIP() << *why;
            }
        }
    }
};

TYPED_TEST_SUITE_P(RuntimeConfigurationContract);

TYPED_TEST_P(RuntimeConfigurationContract, AnswersAndStoresAsTheRuntimeExpects) {
    for (const RuntimeConfigurationContractCase& c : runtimeConfigurationContractCases()) {
        SCOPED_TRACE(c.name);
        RuntimeConfigurationContractStore store = TypeParam::make(c.active, c.draft);
        ASSERT_TRUE(store.manager);
        EXPECT_EQ(c.call(*store.manager), c.answer);
        const ContractAnswer activeAfter{{}, c.activeAfter, {}};
        const ContractAnswer draftAfter{{}, {}, c.draftAfter};
        EXPECT_EQ(ContractAnswer::of(store.manager->loadActiveConfiguration()), activeAfter);
        EXPECT_EQ(ContractAnswer::of(store.manager->loadOnboardingDraftConfiguration()), draftAfter);
    }
}

REGISTER_TYPED_TEST_SUITE_P(RuntimeConfigurationContract, AnswersAndStoresAsTheRuntimeExpects);

}  // namespace veltrin::configuration_test

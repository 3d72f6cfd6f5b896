// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleAccess.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"

namespace veltrin {
namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeLifecycleTag>;
using test_support::RovoriRuntimeHarness;
using test_support::ScriptedActiveConfigurationStore;

GazeCalibration calibrationB() {
    return GazeCalibration{ZoneBox{-25, 25, -5, 15}, ZoneBox{-20, 20, -40, -15},
                           {ZoneBox{-25, 0, -5, 15}, ZoneBox{0, 25, -5, 15}}, std::nullopt};
}

ActiveConfig calibratedConfig() {
    ActiveConfig config;
    config.role = RuntimeRole::host;
    config.port = 50123;
    config.peerHost = "peer.local";
    config.cameraID = "camera-1";
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    config.committedDraftID = configuration_test::draftA();
    config.inputMode = InputMode::control;
    return config;
}

ActiveConfig withoutCalibration(ActiveConfig config) {
    config.calibration.reset();
    return config;
}

struct DurableInvalidationCase {
    const char* name;
    std::function<void(ScriptedActiveConfigurationStore&)> script;
    ActiveConfig expected;
    std::size_t invalidations;
    int loads;
};

TEST(RovoriRuntimeDurableActiveInvalidation, WritesOnceAndRebasesOnlyOntoTheSameCalibrationAndLineage) {
    const ActiveConfig given = calibratedConfig();
    ActiveConfig newerMode = given;  // changed meanwhile only in its input mode and shortcut
    newerMode.inputMode = InputMode::rovori;
    newerMode.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}};
    ActiveConfig recalibrated = given;
    recalibrated.calibration = calibrationB();
    ActiveConfig pinned = given;  // the expected peer appeared only in the stored record
    ActiveConfig unpinnedGiven = given;
    unpinnedGiven.expectedPeerID.reset();
    ActiveConfig otherCredential = given;
    otherCredential.credentialID = configuration_test::credentialB();
    using Store = ScriptedActiveConfigurationStore;

    const std::vector<DurableInvalidationCase> cases{
        {"first write succeeds", [&](Store& s) { s.invalidations.push_back(withoutCalibration(given)); },
         withoutCalibration(given), 1, 0},
        {"newer record of the same lineage",
         [&](Store& s) {
             s.invalidations.push_back(std::unexpected(Store::refusal()));
             s.loads.push_back(std::optional<ActiveConfig>(newerMode));
             s.invalidations.push_back(withoutCalibration(newerMode));
         },
         withoutCalibration(newerMode), 2, 1},
        {"stored already without calibration",
         [&](Store& s) {
             s.invalidations.push_back(std::unexpected(Store::refusal()));
             s.loads.push_back(std::optional<ActiveConfig>(withoutCalibration(newerMode)));
         },
         withoutCalibration(newerMode), 1, 1},
        {"recalibrated meanwhile",
         [&](Store& s) {
             s.invalidations.push_back(std::unexpected(Store::refusal()));
             s.loads.push_back(std::optional<ActiveConfig>(recalibrated));
         },
         recalibrated, 1, 1},
        {"another lineage", [&](Store& s) {
             s.invalidations.push_back(std::unexpected(Store::refusal()));
             s.loads.push_back(std::optional<ActiveConfig>(otherCredential));
         },
         otherCredential, 1, 1},
        {"reload fails", [&](Store& s) { s.invalidations.push_back(std::unexpected(Store::refusal())); }, given, 1, 1},
        {"nothing stored",
         [&](Store& s) {
             s.invalidations.push_back(std::unexpected(Store::refusal()));
             s.loads.push_back(std::optional<ActiveConfig>());
         },
         given, 1, 1},
        {"both writes fail, the last reload too",
         [&](Store& s) {
             s.invalidations.push_back(std::unexpected(Store::refusal()));
             s.loads.push_back(std::optional<ActiveConfig>(newerMode));
             s.invalidations.push_back(std::unexpected(Store::refusal()));
             s.loads.push_back(std::unexpected(Store::refusal()));
         },
         newerMode, 2, 2},
        {"both writes fail, the last reload finds a newer record",
         [&](Store& s) {
             s.invalidations.push_back(std::unexpected(Store::refusal()));
             s.loads.push_back(std::optional<ActiveConfig>(newerMode));
             s.invalidations.push_back(std::unexpected(Store::refusal()));
             s.loads.push_back(std::optional<ActiveConfig>(recalibrated));
         },
         recalibrated, 2, 2},
    };
    for (const DurableInvalidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeHarness harness;
        auto store = std::make_shared<Store>();
        c.script(*store);
        Access::configurationManager(harness.state()) = store;
        std::optional<ActiveConfig> result =
            harness.run(Access::invalidateActiveCalibrationDurably(harness.state(), given));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(store->invalidated.size(), c.invalidations);
        EXPECT_EQ(store->loadCount, c.loads);
        if (c.invalidations == 2) {
            EXPECT_EQ(store->invalidated[1], newerMode) << "the second write names the stored record";
        }
    }

    // The expected peer: gained by the stored record keeps the lineage, dropped breaks it.
    {
        RovoriRuntimeHarness harness;
        auto store = std::make_shared<Store>();
        store->invalidations.push_back(std::unexpected(Store::refusal()));
        store->loads.push_back(std::optional<ActiveConfig>(pinned));
        store->invalidations.push_back(withoutCalibration(pinned));
        Access::configurationManager(harness.state()) = store;
        EXPECT_EQ(harness.run(Access::invalidateActiveCalibrationDurably(harness.state(), unpinnedGiven)),
                  withoutCalibration(pinned));
        EXPECT_EQ(store->invalidated.size(), 2u);
    }
    {
        RovoriRuntimeHarness harness;
        auto store = std::make_shared<Store>();
        store->invalidations.push_back(std::unexpected(Store::refusal()));
        store->loads.push_back(std::optional<ActiveConfig>(unpinnedGiven));
        Access::configurationManager(harness.state()) = store;
        EXPECT_EQ(harness.run(Access::invalidateActiveCalibrationDurably(harness.state(), given)), unpinnedGiven);
        EXPECT_EQ(store->invalidated.size(), 1u);
    }
}

TEST(RovoriRuntimeDurableActiveInvalidation, WithoutCalibrationNothingIsStored) {
    RovoriRuntimeHarness harness;
    auto store = std::make_shared<ScriptedActiveConfigurationStore>();
    Access::configurationManager(harness.state()) = store;
    const ActiveConfig given = withoutCalibration(calibratedConfig());
    EXPECT_EQ(harness.run(Access::invalidateActiveCalibrationDurably(harness.state(), given)), given);
    EXPECT_TRUE(store->invalidated.empty());
    EXPECT_EQ(store->loadCount, 0);
}

TEST(RovoriRuntimeDurableActiveInvalidation, TheRealStoreRemovesTheCalibrationFromTheNewerRecord) {
    RovoriRuntimeHarness harness;
    const ActiveConfig given = calibratedConfig();
    ActiveConfig newer = given;
    newer.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}};
    harness.configuration->setActive(newer);
    std::optional<ActiveConfig> result =
        harness.run(Access::invalidateActiveCalibrationDurably(harness.state(), given));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, withoutCalibration(newer));
    EXPECT_EQ(harness.configuration->active(), withoutCalibration(newer));
}

TEST(RovoriRuntimeCalibrationLineage, ComparesIdentityFieldsOnly) {
    const ActiveConfig base = calibratedConfig();
    struct Change {
        const char* name;
        std::function<void(ActiveConfig&)> apply;
        bool sameLineage;
    };
    const std::vector<Change> changes{
        {"schema", [](ActiveConfig& c) { c.schemaVersion = 2; }, false},
        {"role", [](ActiveConfig& c) { c.role = RuntimeRole::satellite; }, false},
        {"peer host", [](ActiveConfig& c) { c.peerHost = "other.local"; }, false},
        {"peer host absent", [](ActiveConfig& c) { c.peerHost.reset(); }, false},
        {"port", [](ActiveConfig& c) { c.port = 50124; }, false},
        {"camera", [](ActiveConfig& c) { c.cameraID = "camera-2"; }, false},
        {"camera absent", [](ActiveConfig& c) { c.cameraID.reset(); }, false},
        {"credential", [](ActiveConfig& c) { c.credentialID = configuration_test::credentialB(); }, false},
        {"committed draft absent", [](ActiveConfig& c) { c.committedDraftID.reset(); }, false},
        {"expected peer differs", [](ActiveConfig& c) { c.expectedPeerID = configuration_test::peerA(); }, false},
        {"expected peer dropped", [](ActiveConfig& c) { c.expectedPeerID.reset(); }, false},
        {"calibration", [](ActiveConfig& c) { c.calibration = calibrationB(); }, true},
        {"input mode", [](ActiveConfig& c) { c.inputMode = InputMode::rovori; }, true},
        {"panic shortcut", [](ActiveConfig& c) { c.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}}; }, true},
        {"permission onboarding version", [](ActiveConfig& c) { c.inputPermissionOnboardingVersion = 1; }, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ActiveConfig second = base;
        change.apply(second);
        EXPECT_EQ(Access::sameLineage(base, second), change.sameLineage);
    }
    ActiveConfig unpinned = base;
    unpinned.expectedPeerID.reset();
    EXPECT_TRUE(Access::sameLineage(unpinned, base)) << "an expected peer only the second has keeps the lineage";

    // Rebasing needs equal calibrations as well; two absent ones are equal.
    ActiveConfig newerMode = base;
    newerMode.inputMode = InputMode::rovori;
    EXPECT_TRUE(Access::canRebase(base, newerMode));
    ActiveConfig recalibrated = base;
    recalibrated.calibration = calibrationB();
    EXPECT_FALSE(Access::canRebase(base, recalibrated));
    EXPECT_FALSE(Access::canRebase(base, withoutCalibration(base)));
    EXPECT_TRUE(Access::canRebase(withoutCalibration(base), withoutCalibration(newerMode)));
    EXPECT_FALSE(Access::canRebase(base, unpinned));
}

}  // namespace
}  // namespace veltrin

// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeOnboardingRig.hpp"

namespace veltrin {
namespace {

using test_support::FakeRuntimeConfigurationManager;
using test_support::onboardingPairedConfig;
using test_support::OnboardingRig;
using test_support::runDueUntil;
using test_support::StartedOperation;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeOnboardingTag>;
using Operation = FakeRuntimeConfigurationManager::Operation;
using EditResult = std::expected<OnboardingDraft, ConfigurationError>;
using Edit = std::function<asio::awaitable<EditResult>(RovoriRuntimeCore&, const OnboardingDraft&)>;

constexpr std::string_view editPrefix = "no se pudo guardar el onboarding: ";

ConfigurationError ioError() { return ConfigurationError(fileSystemError(EIO)); }
ConfigurationError refusal(RuntimeConfigurationError error) { return ConfigurationError(error); }

bool logged(const std::vector<std::string>& log, std::string_view entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}
std::size_t position(const std::vector<std::string>& log, std::string_view entry) {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

ServiceEndpoint endpoint(std::string name, std::string address) {
    return ServiceEndpoint{std::move(name), "_veltrin._tcp",    "local.", 2, ServiceAddressFamily::ipv4,
                           "mac.local",     std::move(address), 48620};
}

// A draft far into onboarding: a peer reached through a discovered service, a camera with its
// calibration, the permission step acknowledged; paired through an invitation or not at all.
OnboardingDraft advancedDraft(RuntimeRole role, bool paired) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = role;
    draft.selectedPeerID = configuration_test::peerB();
    draft.selectedEndpointDescription = "Mac de Ana";
    draft.port = 50123;
    draft.cameraID = "camera-1";
    draft.calibration = configuration_test::calibrationA();
    draft.inputPermissionOnboardingVersion = 1;
    if (paired)
        draft.pairing = DraftPairing::invitation(configuration_test::invitationA(), configuration_test::peerB());
    return draft;
}

// Enters onboarding with `draft` as the store's draft; a satellite gets the rig's dialer, and
// the five workers are installed, so that a drain shows in the log, which starts empty.
OnboardingDraft enter(OnboardingRig& rig, const OnboardingDraft& draft) {
    rig.store().setDraft(draft);
    const OnboardingDraft entered = rig.enterOnboarding();
    EXPECT_EQ(entered, draft);
    if (draft.role == RuntimeRole::satellite) Access::dialer(rig.r()) = rig.dialer;
    rig.installWorkers();
    rig.log->clear();
    return entered;
}

// Runs the main executor until the rig's log holds `entry` (a store call is logged before it
// waits in its hold).
bool pumpUntilLogged(OnboardingRig& rig, std::string_view entry) {
    return runDueUntil(rig.scheduler(), [&] { return logged(rig.log->entries(), entry); });
}

StartedOperation<EditResult> start(OnboardingRig& rig, const Edit& edit, const OnboardingDraft& expected) {
    return rig.run(edit(*rig.harness.runtime, expected));
}

Edit setRole(RuntimeRole role) {
    return [role](RovoriRuntimeCore& r, const OnboardingDraft& d) { return r.setRole(role, d); };
}
Edit changePeer() {
    return [](RovoriRuntimeCore& r, const OnboardingDraft& d) { return r.changePeer(d); };
}
Edit selectEndpoint(ServiceEndpoint chosen, std::string name) {
    return [chosen, name](RovoriRuntimeCore& r, const OnboardingDraft& d) {
        return r.selectDiscoveredEndpoint(chosen, name, d);
    };
}
Edit useManual(std::string host, std::uint16_t port) {
    return [host, port](RovoriRuntimeCore& r, const OnboardingDraft& d) { return r.useManualAddress(host, port, d); };
}
Edit selectCamera(std::string id) {
    return [id](RovoriRuntimeCore& r, const OnboardingDraft& d) { return r.selectCamera(id, d); };
}
Edit acknowledge() {
    return [](RovoriRuntimeCore& r, const OnboardingDraft& d) { return r.acknowledgeInputPermissionOnboarding(d); };
}

struct EndpointChoice {
    std::optional<ServiceEndpoint> endpoint;
    std::optional<PeerID> peerID;
    std::optional<std::string> name;
    bool operator==(const EndpointChoice&) const = default;
};
EndpointChoice choiceOf(RovoriRuntimeCore& r) {
    return {Access::selectedEndpoint(r), Access::selectedEndpointPeerID(r), Access::selectedEndpointName(r)};
}

TEST(RovoriRuntimeOnboardingDrafts, EachEditStoresItsFieldsAndTheEndpointChoiceItMakes) {
    const ServiceEndpoint before = endpoint("Mac de Ana", "192.168.1.20");
    const ServiceEndpoint chosen = endpoint("Mac de Luis", "192.168.1.30");
    const EndpointChoice held{before, configuration_test::peerB(), "Mac de Ana"};
    const EndpointChoice none{};
    struct Row {
        const char* name;
        std::function<void(OnboardingDraft&)> shape;  // the draft acted on, from the advanced satellite's
        Edit edit;
        std::function<void(OnboardingDraft&)> expectStored;
        EndpointChoice expectChoice;
    };
    const auto forgetPeer = [](OnboardingDraft& d) {
        d.selectedPeerID.reset();
        d.selectedEndpointDescription.reset();
        d.manualHost.reset();
        d.pairing.reset();
        d.inputPermissionOnboardingVersion.reset();
    };
    const auto keep = [](OnboardingDraft&) {};
    const std::vector<Row> rows = {
        {"setRole keeps port, camera and calibration", keep, setRole(RuntimeRole::host),
         [&](OnboardingDraft& d) {
             d.role = RuntimeRole::host;
             forgetPeer(d);
         },
         none},
        {"changePeer keeps the role", keep, changePeer(), forgetPeer, none},
        {"a discovered service, trimmed",
         keep,
         selectEndpoint(chosen, " \tMac de Luis\u00a0\n"),
         [](OnboardingDraft& d) { d.selectedEndpointDescription = "Mac de Luis"; },
         {chosen, configuration_test::peerB(), "Mac de Luis"}},
        {"a discovered service replaces a typed host",
         [](OnboardingDraft& d) {
             d.selectedEndpointDescription.reset();
             d.manualHost = "10.0.0.7";
         },
         selectEndpoint(chosen, "Mac de Luis"),
         [](OnboardingDraft& d) {
             d.selectedEndpointDescription = "Mac de Luis";
             d.manualHost.reset();
         },
         {chosen, configuration_test::peerB(), "Mac de Luis"}},
        {"a discovered service on a draft without peer",
         [](OnboardingDraft& d) { d.selectedPeerID.reset(); },
         selectEndpoint(chosen, "Mac de Luis"),
         [](OnboardingDraft& d) { d.selectedEndpointDescription = "Mac de Luis"; },
         {chosen, std::nullopt, "Mac de Luis"}},
        {"a typed host, trimmed, with its port", keep, useManual("\u2028 mac-de-ana.local \t", 50001),
         [](OnboardingDraft& d) {
             d.manualHost = "mac-de-ana.local";
             d.port = 50001;
             d.selectedEndpointDescription.reset();
         },
         none},
        {"another camera drops the calibration", keep, selectCamera("  camera-2\n"),
         [](OnboardingDraft& d) {
             d.cameraID = "camera-2";
             d.calibration.reset();
             d.calibrationNeedsRestart = true;
         },
         held},
        {"the same camera after trimming keeps it", keep, selectCamera(" camera-1 "), keep, held},
        {"the permission step acknowledged", [](OnboardingDraft& d) { d.inputPermissionOnboardingVersion.reset(); },
         acknowledge(), [](OnboardingDraft& d) { d.inputPermissionOnboardingVersion = 1; }, held},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingRig rig(onboardingPairedConfig(RuntimeRole::satellite));
        auto& r = rig.r();
        OnboardingDraft draft = advancedDraft(RuntimeRole::satellite, false);
        row.shape(draft);
        const OnboardingDraft expected = enter(rig, draft);
        Access::selectedEndpoint(r) = held.endpoint;
        Access::selectedEndpointPeerID(r) = held.peerID;
        Access::selectedEndpointName(r) = held.name;
        if (expected.manualHost) {
            Access::selectedEndpoint(r).reset();  // a typed host never goes with a discovered service
            Access::selectedEndpointPeerID(r).reset();
            Access::selectedEndpointName(r).reset();
        }

        auto edit = start(rig, row.edit, expected);
        ASSERT_TRUE(edit.ends());
        OnboardingDraft stored = expected;
        row.expectStored(stored);
        ASSERT_TRUE(edit.value().has_value()) << describe(edit.value().error());
        EXPECT_EQ(*edit.value(), stored);
        EXPECT_EQ(rig.store().draft(), stored);
        EXPECT_EQ(r.mode(), RuntimeMode::onboarding(stored));
        EXPECT_EQ(choiceOf(r), row.expectChoice);
        EXPECT_EQ(rig.harness.published.back(), r.snapshot());
        EXPECT_FALSE(Access::mutationInFlight(r));
    }
}

TEST(RovoriRuntimeOnboardingDrafts, RefusedEditsChangeNothingAndPublishNothing) {
    struct Row {
        const char* name;
        RuntimeRole role;
        Edit edit;
        std::function<void(RovoriRuntimeCore&, OnboardingDraft&)> disturb;  // the draft acted on, or the runtime
        RuntimeConfigurationError error;
    };
    const auto asIs = [](RovoriRuntimeCore&, OnboardingDraft&) {};
    const auto draftChanged = RuntimeConfigurationError::draftChanged;
    const auto invalidDraft = RuntimeConfigurationError::invalidDraft;
    const ServiceEndpoint found = endpoint("Mac de Luis", "192.168.1.30");
    const std::vector<Row> rows = {
        {"a blank host", RuntimeRole::satellite, useManual(" \n\t\u00a0", 50001), asIs, invalidDraft},
        {"port 0", RuntimeRole::satellite, useManual("mac.local", 0), asIs, invalidDraft},
        {"a typed host on a host draft", RuntimeRole::host, useManual("mac.local", 50001), asIs, invalidDraft},
        {"a discovered service on a host draft", RuntimeRole::host, selectEndpoint(found, "Mac de Luis"), asIs,
         invalidDraft},
        {"a blank service name", RuntimeRole::satellite, selectEndpoint(found, "\u2029 "), asIs, invalidDraft},
        {"a blank camera", RuntimeRole::host, selectCamera(" \r\n"), asIs, invalidDraft},
        {"another role from a stale draft", RuntimeRole::host, setRole(RuntimeRole::satellite),
         [](RovoriRuntimeCore&, OnboardingDraft& d) { d.calibrationNeedsRestart = true; }, draftChanged},
        {"the same role from a stale draft", RuntimeRole::host, setRole(RuntimeRole::host),
         [](RovoriRuntimeCore&, OnboardingDraft& d) { d.port = 1; }, draftChanged},
        {"the same role while another change runs", RuntimeRole::host, setRole(RuntimeRole::host),
         [](RovoriRuntimeCore& r, OnboardingDraft&) { Access::mutationInFlight(r) = true; }, draftChanged},
        {"a camera while forgetting", RuntimeRole::host, selectCamera("camera-2"),
         [](RovoriRuntimeCore& r, OnboardingDraft&) { Access::forgetting(r) = true; }, draftChanged},
        {"a peer change while stopping", RuntimeRole::host, changePeer(),
         [](RovoriRuntimeCore& r, OnboardingDraft&) { Access::mode(r) = RuntimeMode::stopping(); }, draftChanged},
        {"a blank camera on a stale draft", RuntimeRole::host, selectCamera(" "),
         [](RovoriRuntimeCore&, OnboardingDraft& d) { d.cameraID = "camera-9"; }, draftChanged},
        {"the acknowledgement on a stale draft", RuntimeRole::host, acknowledge(),
         [](RovoriRuntimeCore&, OnboardingDraft& d) { d.inputPermissionOnboardingVersion.reset(); }, draftChanged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingRig rig(onboardingPairedConfig(row.role));
        auto& r = rig.r();
        OnboardingDraft expected = enter(rig, advancedDraft(row.role, true));
        row.disturb(r, expected);
        const RuntimeMode mode = r.mode();
        const std::uint64_t generation = Access::transitionGeneration(r);
        const RoleInputPermissionState permissions = Access::permissionState(r);
        const std::size_t published = rig.harness.published.size();
        const std::size_t saves = rig.store().callCount(Operation::saveUpdatedDraft);

        auto edit = start(rig, row.edit, expected);
        ASSERT_TRUE(edit.ends());
        EXPECT_EQ(edit.value(), std::unexpected(refusal(row.error)));
        EXPECT_EQ(r.mode(), mode);
        EXPECT_EQ(Access::transitionGeneration(r), generation);
        EXPECT_EQ(Access::permissionState(r), permissions);
        EXPECT_EQ(rig.harness.published.size(), published);
        EXPECT_EQ(rig.store().callCount(Operation::saveUpdatedDraft), saves);
        EXPECT_TRUE(rig.log->entries().empty());
    }
}

TEST(RovoriRuntimeOnboardingDrafts, SettingTheRoleTheDraftHasReturnsItWithoutATransaction) {
    OnboardingRig rig;
    auto& r = rig.r();
    const OnboardingDraft expected = enter(rig, advancedDraft(RuntimeRole::host, true));
    const std::uint64_t generation = Access::transitionGeneration(r);
    const std::size_t published = rig.harness.published.size();
    auto edit = start(rig, setRole(RuntimeRole::host), expected);
    ASSERT_TRUE(edit.ends());
    EXPECT_EQ(edit.value(), expected);
    EXPECT_EQ(Access::transitionGeneration(r), generation);
    EXPECT_EQ(rig.harness.published.size(), published);
    EXPECT_EQ(rig.store().callCount(Operation::saveUpdatedDraft), 0u);
}

// When an edit takes the link down (a satellite first tells the host it is not ready) and
// brings it back after storing, on a started runtime whose local-network access was asked for.
TEST(RovoriRuntimeOnboardingDrafts, TheLinkIsDrainedOnlyWhenTheEditChangesWhatItUses) {
    struct Row {
        const char* name;
        RuntimeRole role;
        bool paired;
        std::function<void(OnboardingDraft&)> shape;
        Edit edit;
        bool drained;
    };
    const auto keep = [](OnboardingDraft&) {};
    const ServiceEndpoint found = endpoint("Mac de Luis", "192.168.1.30");
    const std::vector<Row> rows = {
        {"a camera on a paired draft", RuntimeRole::satellite, true, keep, selectCamera("camera-2"), false},
        {"the acknowledgement on a paired draft", RuntimeRole::satellite, true,
         [](OnboardingDraft& d) { d.inputPermissionOnboardingVersion.reset(); }, acknowledge(), false},
        {"a discovered service without pairing", RuntimeRole::satellite, false, keep,
         selectEndpoint(found, "Mac de Luis"), false},
        {"the same service again with a pairing", RuntimeRole::satellite, true, keep,
         selectEndpoint(found, "Mac de Ana"), true},
        {"a discovered service with a pairing", RuntimeRole::satellite, true, keep,
         selectEndpoint(found, "Mac de Luis"), true},
        {"a typed host without pairing", RuntimeRole::satellite, false, keep, useManual("10.0.0.7", 50123), false},
        {"a typed host with a pairing", RuntimeRole::satellite, true, keep, useManual("10.0.0.7", 50123), true},
        {"another peer without pairing", RuntimeRole::satellite, false, keep, changePeer(), true},
        {"no peer to change and no pairing", RuntimeRole::satellite, false,
         [](OnboardingDraft& d) {
             d.selectedPeerID.reset();
             d.selectedEndpointDescription.reset();
             d.inputPermissionOnboardingVersion.reset();
         },
         changePeer(), false},
        {"another role without pairing", RuntimeRole::satellite, false, keep, setRole(RuntimeRole::host), true},
        {"another role on a paired host", RuntimeRole::host, true, keep, setRole(RuntimeRole::satellite), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingRig rig(onboardingPairedConfig(row.role));
        auto& r = rig.r();
        OnboardingDraft draft = advancedDraft(row.role, row.paired);
        row.shape(draft);
        const OnboardingDraft expected = enter(rig, draft);
        Access::started(r) = true;
        Access::localNetworkStatus(r).accessRequested = true;
        auto edit = start(rig, row.edit, expected);
        ASSERT_TRUE(edit.ends());
        ASSERT_TRUE(edit.value().has_value()) << describe(edit.value().error());

        const std::vector<std::string> log = rig.log->entries();
        const std::size_t store = position(log, "store.saveUpdatedDraft");
        ASSERT_LT(store, log.size());
        EXPECT_EQ(logged(log, "stop.listener"), row.drained);
        EXPECT_EQ(logged(log, "dialer.notReady"), row.drained && row.role == RuntimeRole::satellite);
        EXPECT_EQ(logged(log, "store.makeLinkConfiguration"), row.drained) << "restarted after the store";
        if (row.drained) {
            EXPECT_LT(position(log, "stop.listener"), store);
            EXPECT_GT(position(log, "store.makeLinkConfiguration"), store);
            if (row.role == RuntimeRole::satellite) {
                EXPECT_LT(position(log, "dialer.notReady"), position(log, "stop.listener"));
            }
        }
    }
}

TEST(RovoriRuntimeOnboardingDrafts, ARoleChangeResetsPermissionsBeforeTheQuiesceAndRestartsTheNetwork) {
    OnboardingRig rig;
    auto& r = rig.r();
    const OnboardingDraft expected = enter(rig, advancedDraft(RuntimeRole::host, true));
    Access::started(r) = true;
    Access::localNetworkStatus(r).accessRequested = true;
    Access::automatic(r) = AutomaticInputControlState::active;
    const std::uint64_t generation = Access::transitionGeneration(r);
    bool checked = false;
    rig.permissions->duringInvalidate = [&] {
        checked = true;
        EXPECT_TRUE(Access::mutationInFlight(r));
        EXPECT_EQ(Access::permissionState(r), RoleInputPermissionState::pending(RuntimeRole::satellite));
        EXPECT_EQ(Access::transitionGeneration(r), generation) << "not quiesced yet";
        EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
    };
    auto edit = start(rig, setRole(RuntimeRole::satellite), expected);
    ASSERT_TRUE(edit.ends());
    EXPECT_TRUE(checked);
    ASSERT_TRUE(edit.value().has_value());

    OnboardingDraft stored = expected;
    stored.role = RuntimeRole::satellite;
    stored.selectedPeerID.reset();
    stored.selectedEndpointDescription.reset();
    stored.pairing.reset();
    stored.inputPermissionOnboardingVersion.reset();
    EXPECT_EQ(*edit.value(), stored);
    EXPECT_EQ(stored.port, 50123);
    EXPECT_EQ(stored.calibration, configuration_test::calibrationA());
    EXPECT_EQ(Access::role(r), RuntimeRole::satellite);
    EXPECT_EQ(Access::transitionGeneration(r), generation + 1);
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::off);
    EXPECT_EQ(Access::permissionState(r), RoleInputPermissionState::pending(RuntimeRole::satellite));
    const std::vector<std::string> log = rig.log->entries();
    EXPECT_LT(position(log, "permissions.invalidate"), position(log, "stop.listener"));
    EXPECT_LT(position(log, "stop.listener"), position(log, "store.saveUpdatedDraft"));
    EXPECT_LT(position(log, "store.saveUpdatedDraft"), position(log, "store.makeLinkConfiguration"));
}

TEST(RovoriRuntimeOnboardingDrafts, AnotherCameraRestartsTheCameraOfAStartedRuntimeAfterStoring) {
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed);
        OnboardingRig rig;
        auto& r = rig.r();
        const OnboardingDraft expected = enter(rig, advancedDraft(RuntimeRole::host, false));
        Access::started(r) = true;
        // Without a camera worker the start makes a camera, which the log shows (the stop of an
        // installed worker shows in the stale-edit test).
        Access::dropCameraWorker(r);
        auto edit = start(rig, selectCamera(changed ? "camera-2" : "camera-1"), expected);
        ASSERT_TRUE(edit.ends());
        ASSERT_TRUE(edit.value().has_value());
        const std::vector<std::string> log = rig.log->entries();
        EXPECT_EQ(logged(log, "camera.start"), changed);
        if (changed) {
            EXPECT_LT(position(log, "store.saveUpdatedDraft"), position(log, "camera.start"));
        }
        EXPECT_EQ(Access::cameraID(r), changed ? "camera-2" : "camera-1");
        EXPECT_FALSE(logged(log, "stop.listener"));
    }
}

TEST(RovoriRuntimeOnboardingDrafts, AStoreFailureAfterARoleChangeLeavesThePermissionsPendingForTheRoleInForce) {
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started);
        OnboardingRig rig;
        auto& r = rig.r();
        const OnboardingDraft expected = enter(rig, advancedDraft(RuntimeRole::host, true));
        Access::started(r) = started;
        Access::localNetworkStatus(r).accessRequested = true;
        Access::lastError(r) = RuntimeError::listenerFailed("listener");
        rig.store().hold(Operation::saveUpdatedDraft);
        const std::uint64_t checks = Access::permissionCheckGeneration(r);
        auto edit = start(rig, setRole(RuntimeRole::satellite), expected);
        ASSERT_TRUE(pumpUntilLogged(rig, "store.saveUpdatedDraft"));
        ASSERT_TRUE(rig.store().waitUntilHeld(Operation::saveUpdatedDraft));
        EXPECT_EQ(Access::permissionState(r), RoleInputPermissionState::pending(RuntimeRole::satellite));
        rig.scheduler().advance(40);  // the failure comes later than the reset
        rig.store().releaseFailing(Operation::saveUpdatedDraft, ioError());
        ASSERT_TRUE(edit.ends());

        EXPECT_EQ(edit.value(), std::unexpected(ioError()));
        EXPECT_EQ(r.mode(), RuntimeMode::onboarding(expected));
        EXPECT_EQ(Access::role(r), RuntimeRole::host);
        EXPECT_EQ(Access::permissionState(r), RoleInputPermissionState::pending(RuntimeRole::host));
        EXPECT_EQ(Access::permissionObservedAt(r), rig.harness.dependencies.continuousClock());
        EXPECT_EQ(Access::permissionCheckGeneration(r), checks + 1) << "advanced by the reset only";
        if (!started) {
            EXPECT_EQ(Access::lastError(r),
                      RuntimeError::configurationFailed(std::string(editPrefix) + describe(ioError())));
        }
        const std::vector<std::string> log = rig.log->entries();
        EXPECT_EQ(logged(log, "store.makeLinkConfiguration"), started);
        EXPECT_EQ(rig.harness.published.back(), r.snapshot());
        EXPECT_FALSE(Access::mutationInFlight(r));
    }
}

TEST(RovoriRuntimeOnboardingDrafts, AnEditIsStoredUnderTheExpectedDraftsIdentifier) {
    OnboardingRig rig;
    auto& r = rig.r();
    const OnboardingDraft expected = enter(rig, advancedDraft(RuntimeRole::host, false));
    OnboardingDraft updated = expected;
    updated.draftID = configuration_test::draftA();
    updated.port = 50002;
    auto edit = rig.run(Access::persistOnboardingDraft(r, updated, expected, OnboardingEndpointUpdate::preserving()));
    ASSERT_TRUE(edit.ends());
    ASSERT_TRUE(edit.value().has_value());
    EXPECT_EQ(edit.value()->draftID, expected.draftID);
    EXPECT_EQ(edit.value()->port, 50002);
    EXPECT_EQ(rig.store().draft()->draftID, expected.draftID);
}

// A stop while an edit is suspended: the edit ends as changed and what the store answered
// after it is not applied; a store failure is still reported.
TEST(RovoriRuntimeOnboardingDrafts, AStopAtAnySuspensionEndsTheEditAsChanged) {
    struct Row {
        const char* name;
        Edit edit;
        std::function<void(OnboardingRig&)> hold;
        std::function<bool(OnboardingRig&)> reached;
        std::function<void(OnboardingRig&)> release;
        std::optional<ConfigurationError> result;  // none: draftChanged
        std::optional<std::string> cameraAfter;
        std::size_t saves;
    };
    const auto reachedLog = [](std::string entry) {
        return [entry](OnboardingRig& rig) { return pumpUntilLogged(rig, entry); };
    };
    const auto holdSave = [](OnboardingRig& rig) { rig.store().hold(Operation::saveUpdatedDraft); };
    const std::vector<Row> rows = {
        {"permission reset: a role change always drains, and is stale after it", setRole(RuntimeRole::satellite),
         [](OnboardingRig& rig) { rig.permissions->holdInvalidation = true; },
         [](OnboardingRig& rig) {
             return runDueUntil(rig.scheduler(), [&] { return rig.permissions->heldCount() == 1; });
         },
         [](OnboardingRig& rig) { rig.permissions->release(); }, std::nullopt, "camera-1", 0},
        {"network drain", setRole(RuntimeRole::satellite), [](OnboardingRig& rig) { rig.holdTeardowns->store(true); },
         reachedLog("stop.listener"), [](OnboardingRig& rig) { rig.teardownHold->open(); }, std::nullopt, "camera-1",
         0},
        {"store call", selectCamera("camera-2"), holdSave, reachedLog("store.saveUpdatedDraft"),
         [](OnboardingRig& rig) { rig.store().release(Operation::saveUpdatedDraft); }, std::nullopt, "camera-1", 1},
        {"failing store call", selectCamera("camera-2"), holdSave, reachedLog("store.saveUpdatedDraft"),
         [](OnboardingRig& rig) { rig.store().releaseFailing(Operation::saveUpdatedDraft, ioError()); }, ioError(),
         "camera-1", 1},
        {"camera stop: the stored draft stays applied", selectCamera("camera-2"),
         [](OnboardingRig& rig) { rig.holdTeardowns->store(true); }, reachedLog("stop.camera"),
         [](OnboardingRig& rig) { rig.teardownHold->open(); }, std::nullopt, "camera-2", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingRig rig;
        auto& r = rig.r();
        const OnboardingDraft expected = enter(rig, advancedDraft(RuntimeRole::host, true));
        Access::started(r) = true;
        row.hold(rig);
        auto edit = start(rig, row.edit, expected);
        ASSERT_TRUE(row.reached(rig));
        auto stop = rig.stop();
        row.release(rig);
        ASSERT_TRUE(edit.ends());
        ASSERT_TRUE(stop.ends());

        EXPECT_EQ(edit.value(), std::unexpected(row.result.value_or(refusal(RuntimeConfigurationError::draftChanged))));
        EXPECT_EQ(r.mode(), RuntimeMode::stopping());
        EXPECT_EQ(Access::cameraID(r), row.cameraAfter);
        EXPECT_EQ(rig.store().callCount(Operation::saveUpdatedDraft), row.saves);
        if (row.result) {
            EXPECT_EQ(Access::lastError(r),
                      RuntimeError::configurationFailed(std::string(editPrefix) + describe(*row.result)));
        }
        EXPECT_EQ(rig.harness.published.back().lifecycle, RuntimeLifecycle::stopping);
        EXPECT_FALSE(Access::mutationInFlight(r));
    }
}

TEST(RovoriRuntimeOnboardingDrafts, AnEditInFlightRefusesASecondOne) {
    OnboardingRig rig;
    const OnboardingDraft expected = enter(rig, advancedDraft(RuntimeRole::host, false));
    rig.store().hold(Operation::saveUpdatedDraft);
    auto first = start(rig, selectCamera("camera-2"), expected);
    ASSERT_TRUE(pumpUntilLogged(rig, "store.saveUpdatedDraft"));
    ASSERT_TRUE(rig.store().waitUntilHeld(Operation::saveUpdatedDraft));
    auto second = start(rig, acknowledge(), expected);
    ASSERT_TRUE(second.ends());
    EXPECT_EQ(second.value(), std::unexpected(refusal(RuntimeConfigurationError::draftChanged)));
    rig.store().release(Operation::saveUpdatedDraft);
    ASSERT_TRUE(first.ends());
    ASSERT_TRUE(first.value().has_value());
    EXPECT_EQ(first.value()->cameraID, "camera-2");
    EXPECT_EQ(rig.store().callCount(Operation::saveUpdatedDraft), 1u);
}

}  // namespace
}  // namespace veltrin

// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A host pairing for the first time learns its satellite from the stores, where the handshake
// recorded it, only after the link's first session has arrived: that session must still be
// the one the host's control preparation follows, without waiting for another connection, and
// a retried preparation must not cut the link it follows.

#include <gtest/gtest.h>

#include "VeltrinRuntime/Permissions/InputControlPreparationEvidenceStore.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeNetworkAccess.hpp"

namespace veltrin {

struct RovoriRuntimeFirstPairingTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeFirstPairingTag> {
    static std::optional<SessionID> pendingSessionID(RovoriRuntimeCore& r) {
        if (!r.pendingInputSession) return std::nullopt;
        return r.pendingInputSession->context.sessionID();
    }
    static bool retired(RovoriRuntimeCore& r, const SessionID& id) { return r.retiredInputSessionIDs.contains(id); }
};

namespace {

using test_support::NetworkAccess;
using test_support::NetworkHarness;
using test_support::RovoriRuntimeHarnessOptions;
using FirstPairingAccess = RovoriRuntimeTestAccess<RovoriRuntimeFirstPairingTag>;
namespace values = configuration_test;

SessionID sessionOf(std::uint8_t fill) { return *SessionID::make(Bytes(SessionID::byteCount, fill)); }

// The host's draft while its invitation waits: it names no satellite yet.
OnboardingDraft invitingHostDraft() {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    draft.port = 50123;
    draft.pairing = DraftPairing::invitation(UuidBytes{}, values::peerA());
    return draft;
}

// What the handshake writes to the stores for the satellite it authenticated (and, with a
// time, what the pairing's commit writes).
OnboardingDraft pairedWith(OnboardingDraft draft, const PeerID& satellite,
                           std::optional<std::int64_t> authenticatedAtMs = std::nullopt) {
    draft.pairing = DraftPairing::candidate(UuidBytes{}, values::credentialB(), satellite, Bytes(32, 1), authenticatedAtMs);
    draft.selectedPeerID = satellite;
    return draft;
}

// The host runtime on the connection step, listening on link generation 5: the test brings
// the satellite's connections up and down with the events the listener sends the runtime.
struct FirstPairingRig {
    static constexpr std::uint64_t linkGeneration = 5;

    explicit FirstPairingRig(const PeerID& satellite) : satellite(satellite), h(options()) {
        h.harness.configuration->setDraft(draft);
        NetworkAccess::started(h.runtime()) = true;
        NetworkAccess::status(h.runtime()).accessRequested = true;
        NetworkAccess::acceptedLink(h.runtime()) = linkGeneration;
    }

    RovoriRuntimeHarnessOptions options() {
        RovoriRuntimeHarnessOptions made;
        made.mode = RuntimeMode::onboarding(draft);
        made.controlActivationEnabled = true;
        made.adjust = [this](RuntimeDependencies& deps) {
            deps.controlPreparationEvidence = evidence;
            deps.inputPermissions = permissions;
        };
        return made;
    }

    // The handshake stores `recorded`, then the link comes up with session `fill`; returns once
    // the runtime has read the stores back.
    bool connect(const OnboardingDraft& recorded, std::uint8_t fill) {
        using Operation = test_support::FakeRuntimeConfigurationManager::Operation;
        h.harness.configuration->setDraft(recorded);
        const auto reads = h.harness.configuration->callCount(Operation::loadOnboardingDraftConfiguration);
        // The listener reports both at once, from its own thread, before the runtime runs:
        // the session first, then the link up.
        const auto funnel = RovoriRuntimeTestAccess<RovoriRuntimeHarnessTag>::funnel(h.runtime());
        funnel->emit(RuntimeEvent::sessionContext(
            *LinkSessionContext::make(sessionOf(fill), PeerRole::host, satellite,
                                      LinkCapabilities::measuringLink | LinkCapabilities::inputV1),
            linkGeneration));
        funnel->emit(RuntimeEvent::linkState(true, linkGeneration));
        const bool read = test_support::runDueUntil(*h.harness.scheduler, [&] {
            return h.harness.configuration->callCount(Operation::loadOnboardingDraftConfiguration) > reads &&
                   NetworkAccess::mode(h.runtime()) == RuntimeMode::onboarding(recorded);
        });
        for (int i = 0; i < 20; ++i) h.harness.scheduler->runDue();
        return read;
    }
    void disconnect() { h.harness.post(RuntimeEvent::linkState(false, linkGeneration)); }

    std::optional<SessionID> followedSession() {
        return evidence->snapshot(h.harness.dependencies.continuousClock()).sessionID;
    }

    PeerID satellite;
    OnboardingDraft draft = invitingHostDraft();
    std::shared_ptr<InputControlPreparationEvidenceStore> evidence =
        std::make_shared<InputControlPreparationEvidenceStore>();
    std::shared_ptr<test_support::ScriptedInputPermissionService> permissions =
        std::make_shared<test_support::ScriptedInputPermissionService>();
    NetworkHarness h;
};

TEST(RovoriRuntimeFirstPairingSession, TheLinksFirstSessionIsFollowedOnceTheStoredPeerIsRead) {
    FirstPairingRig rig(values::peerB());
    const OnboardingDraft recorded = pairedWith(rig.draft, values::peerB());
    ASSERT_TRUE(rig.connect(recorded, 1));
    ASSERT_EQ(NetworkAccess::mode(rig.h.runtime()), RuntimeMode::onboarding(recorded));

    // Control preparation reads this session's readiness, not "no peer connected".
    EXPECT_EQ(rig.followedSession(), sessionOf(1));
    EXPECT_EQ(FirstPairingAccess::pendingSessionID(rig.h.runtime()), sessionOf(1));
    EXPECT_FALSE(FirstPairingAccess::retired(rig.h.runtime(), sessionOf(1)));

    // The next connection's session takes its place.
    rig.disconnect();
    EXPECT_EQ(rig.followedSession(), std::nullopt);
    ASSERT_TRUE(rig.connect(recorded, 2));
    EXPECT_EQ(rig.followedSession(), sessionOf(2));
    EXPECT_EQ(FirstPairingAccess::pendingSessionID(rig.h.runtime()), sessionOf(2));
}

TEST(RovoriRuntimeFirstPairingSession, ASessionFromAPeerTheStoresDoNotNameIsNeverFollowed) {
    const PeerID stranger = *PeerID::fromUuidString("cccccccc-2222-4333-8444-555555555555");
    FirstPairingRig rig(stranger);
    // The stores name peerB; the link's session comes from another peer.
    ASSERT_TRUE(rig.connect(pairedWith(rig.draft, values::peerB()), 1));
    EXPECT_EQ(rig.followedSession(), std::nullopt);
    EXPECT_EQ(FirstPairingAccess::pendingSessionID(rig.h.runtime()), std::nullopt);
    EXPECT_TRUE(FirstPairingAccess::retired(rig.h.runtime(), sessionOf(1)));
}

// Without a discovery service (no Avahi) the network always looks in need of a restart; a
// retried "Empezar" on the host must not cut the link the satellite is connected over.
TEST(RovoriRuntimeFirstPairingSession, ARetriedPreparationKeepsTheStandingLink) {
    FirstPairingRig rig(values::peerB());
    const OnboardingDraft paired = pairedWith(rig.draft, values::peerB(), 1000);
    rig.h.harness.configuration->setDraft(paired);
    NetworkAccess::mode(rig.h.runtime()) = RuntimeMode::onboarding(paired);
    NetworkAccess::status(rig.h.runtime()).discovery = NetworkDiscoveryStatus::failed("avahi");
    ASSERT_TRUE(rig.connect(paired, 1));
    ASSERT_EQ(rig.followedSession(), sessionOf(1));

    rig.permissions->prepareResults.push_back(
        PreparingControlOutcome::remainedRovori(InputPermissionIssue::helperUnavailable));
    ASSERT_TRUE(rig.h.harness.run(rig.h.runtime().prepareInputControl(paired)).has_value());
    EXPECT_EQ(rig.permissions->preparations.size(), 1u);
    EXPECT_EQ(NetworkAccess::acceptedLink(rig.h.runtime()), FirstPairingRig::linkGeneration);
    EXPECT_EQ(rig.followedSession(), sessionOf(1));
}

}  // namespace
}  // namespace veltrin

#include "VeltrinRuntime/Configuration/DraftValidator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;

const UuidBytes invitationID = *parseUuid("abcdef01-2345-4678-89ab-cdef01234567");

ActiveConfig activePairedWithA() {
    return ActiveConfig{.role = RuntimeRole::satellite, .expectedPeerID = peerA(), .credentialID = credentialA()};
}

OnboardingDraft draftWith(std::function<void(OnboardingDraft&)> edit) {
    OnboardingDraft draft{.draftID = draftA()};
    edit(draft);
    return draft;
}

DraftPairing candidateFor(const PeerID& peer, std::size_t hashLength = 32) {
    return DraftPairing::candidate(invitationID, credentialB(), peer, Bytes(hashLength, 1), std::nullopt);
}

TEST(DraftValidator, AppliesTheRulesInOrderAndAsksForACredentialAtMostOnce) {
    struct Case {
        const char* name;
        OnboardingDraft draft;
        std::optional<ActiveConfig> active;
        bool predicateAnswer;
        bool valid;
        std::optional<CredentialID> asked;  // nothing: the predicate must not be called
    };
    const auto reuseA = DraftPairing::reuseActive(peerA(), credentialA());
    const std::vector<Case> cases = {
        {"fresh", draftWith([](auto&) {}), std::nullopt, false, true, std::nullopt},
        {"schema 2", draftWith([](auto& d) { d.schemaVersion = 2; }), std::nullopt, true, false, std::nullopt},
        {"port 0", draftWith([](auto& d) { d.port = 0; }), std::nullopt, true, false, std::nullopt},
        {"calibration without camera", draftWith([](auto& d) { d.calibration = calibrationA(); }), std::nullopt, true,
         false, std::nullopt},
        {"camera without calibration", draftWith([](auto& d) { d.cameraID = "cam"; }), std::nullopt, false, true,
         std::nullopt},
        {"schema 2 with a candidate", draftWith([](auto& d) {
             d.schemaVersion = 2;
             d.selectedPeerID = peerA();
             d.pairing = candidateFor(peerA());
         }),
         std::nullopt, true, false, std::nullopt},
        // Invitation: only the selected peer matters.
        {"invitation, no peer", draftWith([](auto& d) { d.pairing = DraftPairing::invitation(invitationID, peerB()); }),
         std::nullopt, false, true, std::nullopt},
        {"invitation, host peer", draftWith([](auto& d) {
             d.selectedPeerID = peerB();
             d.pairing = DraftPairing::invitation(invitationID, peerB());
         }),
         std::nullopt, false, true, std::nullopt},
        {"invitation, other peer", draftWith([](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = DraftPairing::invitation(invitationID, peerB());
         }),
         std::nullopt, true, false, std::nullopt},
        // Candidate.
        {"candidate, no peer", draftWith([](auto& d) { d.pairing = candidateFor(peerA()); }), std::nullopt, true, false,
         std::nullopt},
        {"candidate, other peer", draftWith([](auto& d) {
             d.selectedPeerID = peerB();
             d.pairing = candidateFor(peerA());
         }),
         std::nullopt, true, false, std::nullopt},
        {"candidate, 31-byte hash", draftWith([](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = candidateFor(peerA(), 31);
         }),
         std::nullopt, true, false, std::nullopt},
        {"candidate, 33-byte hash", draftWith([](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = candidateFor(peerA(), 33);
         }),
         std::nullopt, true, false, std::nullopt},
        {"candidate, credential present", draftWith([](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = candidateFor(peerA());
         }),
         std::nullopt, true, true, credentialB()},
        {"candidate, credential missing", draftWith([](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = candidateFor(peerA());
         }),
         activePairedWithA(), false, false, credentialB()},
        // Reuse of the active pairing.
        {"reuse, no active", draftWith([&](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = reuseA;
         }),
         std::nullopt, true, false, std::nullopt},
        {"reuse, no selected peer", draftWith([&](auto& d) { d.pairing = reuseA; }), activePairedWithA(), true, false,
         std::nullopt},
        {"reuse, other selected peer", draftWith([&](auto& d) {
             d.selectedPeerID = peerB();
             d.pairing = reuseA;
         }),
         activePairedWithA(), true, false, std::nullopt},
        {"reuse, active without peer", draftWith([&](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = reuseA;
         }),
         ActiveConfig{.credentialID = credentialA()}, true, false, std::nullopt},
        {"reuse, active with other peer", draftWith([&](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = reuseA;
         }),
         ActiveConfig{.expectedPeerID = peerB(), .credentialID = credentialA()}, true, false, std::nullopt},
        {"reuse, active without credential", draftWith([&](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = reuseA;
         }),
         ActiveConfig{.expectedPeerID = peerA()}, true, false, std::nullopt},
        {"reuse, active with other credential", draftWith([&](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = reuseA;
         }),
         ActiveConfig{.expectedPeerID = peerA(), .credentialID = credentialB()}, true, false, std::nullopt},
        {"reuse, credential present", draftWith([&](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = reuseA;
         }),
         activePairedWithA(), true, true, credentialA()},
        {"reuse, credential missing", draftWith([&](auto& d) {
             d.selectedPeerID = peerA();
             d.pairing = reuseA;
         }),
         activePairedWithA(), false, false, credentialA()},
        {"reconfigured", OnboardingDraft::reconfiguring(activePairedWithA()), activePairedWithA(), true, true,
         credentialA()},
    };
    const DraftValidator validator;
    for (const Case& c : cases) {
        std::vector<CredentialID> asked;
        const bool valid = validator.isValid(c.draft, c.active, [&](const CredentialID& id) {
            asked.push_back(id);
            return c.predicateAnswer;
        });
        EXPECT_EQ(valid, c.valid) << c.name;
        if (c.asked) {
            EXPECT_EQ(asked, std::vector<CredentialID>{*c.asked}) << c.name;
        } else {
            EXPECT_TRUE(asked.empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace veltrin

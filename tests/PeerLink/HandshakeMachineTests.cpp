#include <gtest/gtest.h>

#include <deque>

#include "PeerLink/Handshake.hpp"
#include "PeerLink/HandshakeMachine.hpp"
#include "Support/FakeCredentialStore.hpp"

namespace veltrin {
namespace {

namespace E = handshakeeffect;
using State = HandshakeMachine::State;

const PeerID kHostID = *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555");
const PeerID kSatelliteID = *PeerID::fromUuidString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
const Bytes kPsk(32, 0x5c);
const CredentialOffer kOffer = CredentialOffer::stored(CredentialOffer::credentialTag(kPsk));

// One side of a connection: its machine and its store, with the effects it
// produced turned into outgoing frames and pending answers the test delivers.
struct Side {
    Side(PeerRole role, std::optional<PeerID> expected = std::nullopt, Bytes psk = kPsk,
         std::vector<CredentialOffer> offers = {kOffer})
        : machine(role, role == PeerRole::host ? kHostID : kSatelliteID, offers, *Handshake::randomBytes(16),
                  std::move(expected)) {
        store.add(kOffer, std::move(psk), role == PeerRole::host ? "host-credential" : "satellite-credential");
    }

    void apply(std::vector<HandshakeEffect> effects) {
        for (auto& effect : effects) {
            if (auto* hello = std::get_if<E::SendHello>(&effect)) outbox.push_back(hello->bytes);
            if (auto* finished = std::get_if<E::SendFinished>(&effect)) outbox.push_back(finished->record);
            if (auto* required = std::get_if<E::CredentialRequired>(&effect)) {
                std::uint64_t id = required->request.requestID;
                store.prepareCredential(required->request, [this, id](auto answer) {
                    credentialAnswer.emplace(std::move(answer));
                    credentialRequestID = id;
                });
            }
            if (auto* commit = std::get_if<E::PeerCommitRequired>(&effect)) {
                store.commit(commit->commit, [this](bool ok) { commitAnswer = ok; });
            }
            if (auto* up = std::get_if<E::LinkUp>(&effect)) session.emplace(std::move(up->session));
            if (auto* close = std::get_if<E::Close>(&effect)) failures.push_back(close->failure);
        }
    }

    void deliverCredential() {
        ASSERT_TRUE(credentialAnswer);
        auto answer = std::move(*credentialAnswer);
        credentialAnswer.reset();
        apply(machine.provideCredential(std::move(answer), credentialRequestID));
    }
    void deliverCommit() {
        ASSERT_TRUE(commitAnswer);
        bool ok = *commitAnswer;
        commitAnswer.reset();
        apply(machine.peerCommitCompleted(ok));
    }

    HandshakeMachine machine;
    testing::FakeCredentialStore store;
    std::deque<Bytes> outbox;
    std::optional<std::expected<CredentialMaterial, LinkFailure>> credentialAnswer;
    std::uint64_t credentialRequestID = 0;
    std::optional<bool> commitAnswer;
    std::optional<AuthenticatedSession> session;
    std::vector<LinkFailure> failures;
    bool helloReceived = false;
};

// Hands the oldest frame from `from` to `to`, as the driver would.
void deliverFrame(Side& from, Side& to, double arrivalAtMs = 0) {
    ASSERT_FALSE(from.outbox.empty());
    Bytes frame = std::move(from.outbox.front());
    from.outbox.pop_front();
    if (!to.helloReceived) {
        to.helloReceived = true;
        to.apply(to.machine.receiveHelloFrame(frame));
    } else {
        to.apply(to.machine.receiveFrame(frame, arrivalAtMs));
    }
}

void exchangeHellos(Side& a, Side& b) {
    a.apply(a.machine.start());
    b.apply(b.machine.start());
    deliverFrame(a, b);
    deliverFrame(b, a);
}

void expectLinkedTogether(Side& host, Side& satellite) {
    ASSERT_TRUE(host.session && satellite.session);
    EXPECT_TRUE(host.failures.empty());
    EXPECT_TRUE(satellite.failures.empty());
    EXPECT_EQ(host.machine.state(), State::linkedUp);
    EXPECT_EQ(satellite.machine.state(), State::linkedUp);
    EXPECT_EQ(host.session->sessionID, satellite.session->sessionID);
    EXPECT_EQ(host.session->sessionID.size(), 32u);
    EXPECT_EQ(host.session->localRole, PeerRole::host);
    EXPECT_EQ(satellite.session->localRole, PeerRole::satellite);
    EXPECT_EQ(host.session->remotePeerID, kSatelliteID);
    EXPECT_EQ(satellite.session->remotePeerID, kHostID);
    EXPECT_EQ(host.session->motionExporter->sessionID(), host.session->sessionID);

    // Both finished records went through each channel.
    for (auto* side : {&host, &satellite}) {
        EXPECT_EQ(side->session->channel.sendSeq(), 1u);
        EXPECT_EQ(side->session->channel.lastRecvSeq(), 1u);
    }
    // Records flow both ways, the first after the finished carrying number 2.
    auto toSatellite = host.session->channel.seal(asBytes("control"));
    ASSERT_TRUE(toSatellite);
    EXPECT_EQ((*toSatellite)[7], 2);
    const ByteView control = asBytes("control");
    EXPECT_EQ(satellite.session->channel.open(*toSatellite), Bytes(control.begin(), control.end()));
    auto toHost = satellite.session->channel.seal(asBytes("{\"gaze\":{}}"));
    EXPECT_TRUE(host.session->channel.open(*toHost));

    // So do motion envelopes under the exported keys.
    MotionAuthenticationContext context{1, Bytes(28, 7), 5};
    auto envelope = host.session->motionExporter->sealMotion(Bytes{1, 2}, context);
    EXPECT_EQ(satellite.session->motionExporter->openMotion(*envelope, context), (Bytes{1, 2}));
    auto reply = satellite.session->motionExporter->sealMotion(Bytes{3}, context);
    EXPECT_EQ(host.session->motionExporter->openMotion(*reply, context), Bytes{3});
}

// Host-first or satellite-first, and the second side's credential before or
// after the first side's finished arrives: all reach the same session.
TEST(HandshakeMachine, TwoMachinesLinkUpInEveryOrder) {
    for (bool hostFirst : {true, false}) {
        for (bool earlyFinished : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "hostFirst " << hostFirst << " earlyFinished " << earlyFinished);
            Side host(PeerRole::host);
            Side satellite(PeerRole::satellite);
            Side& first = hostFirst ? host : satellite;
            Side& second = hostFirst ? satellite : host;
            exchangeHellos(first, second);
            EXPECT_EQ(first.machine.state(), State::credentialPending);

            first.deliverCredential();
            EXPECT_EQ(first.machine.state(), State::awaitingPeerFinished);
            if (earlyFinished) {
                deliverFrame(first, second);  // buffered: second has no key yet
                EXPECT_EQ(second.machine.state(), State::credentialPending);
                second.deliverCredential();   // finished and commit request leave together
                EXPECT_EQ(second.machine.state(), State::peerCommitPending);
                deliverFrame(second, first);
            } else {
                second.deliverCredential();
                deliverFrame(first, second);
                deliverFrame(second, first);
            }
            first.deliverCommit();
            second.deliverCommit();
            expectLinkedTogether(host, satellite);
            EXPECT_EQ(host.store.commits.size(), 1u);
            EXPECT_EQ(host.store.commits[0].credentialID, "host-credential");
            EXPECT_EQ(host.store.commits[0].selectedOffer, kOffer);
        }
    }
}

TEST(HandshakeMachine, EarlyFinishedLeavesWithTheCommitRequestFinishedFirst) {
    Side host(PeerRole::host);
    Side satellite(PeerRole::satellite);
    exchangeHellos(host, satellite);
    satellite.deliverCredential();
    deliverFrame(satellite, host);
    ASSERT_TRUE(host.credentialAnswer);
    auto effects = host.machine.provideCredential(std::move(*host.credentialAnswer), host.credentialRequestID);
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<E::SendFinished>(effects[0]));
    ASSERT_TRUE(std::holds_alternative<E::PeerCommitRequired>(effects[1]));
    EXPECT_EQ(std::get<E::PeerCommitRequired>(effects[1]).commit.remotePeerID, kSatelliteID);
}

struct ReadyToCommit {
    Side host{PeerRole::host};
    Side satellite{PeerRole::satellite};
    ReadyToCommit() {
        exchangeHellos(host, satellite);
        host.deliverCredential();
        satellite.deliverCredential();
        deliverFrame(host, satellite);
        deliverFrame(satellite, host);
    }
};

TEST(HandshakeMachine, BufferedFramesAreBounded) {
    {
        ReadyToCommit pair;
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(pair.host.machine.receiveFrame(Bytes(24), 0).empty());
        pair.host.apply(pair.host.machine.receiveFrame(Bytes(24), 0));
        EXPECT_EQ(pair.host.failures, std::vector{LinkFailure::gateOverflow});
    }
    {
        ReadyToCommit pair;
        EXPECT_TRUE(pair.host.machine.receiveFrame(Bytes(65536), 0).empty());
        pair.host.apply(pair.host.machine.receiveFrame(Bytes(24), 0));
        EXPECT_EQ(pair.host.failures, std::vector{LinkFailure::gateOverflow});
        // Closed: the commit answer that comes late changes nothing.
        pair.host.deliverCommit();
        EXPECT_FALSE(pair.host.session);
        EXPECT_EQ(pair.host.failures.size(), 1u);
    }
    {
        ReadyToCommit pair;
        EXPECT_TRUE(pair.host.machine.receiveFrame(Bytes(65000), 0).empty());
        pair.host.apply(pair.host.machine.receiveFrame(Bytes(537), 0));
        EXPECT_EQ(pair.host.failures, std::vector{LinkFailure::gateOverflow});
    }
}

TEST(HandshakeMachine, BufferedFramesOpenInOrderWithTheSessionChannel) {
    ReadyToCommit pair;
    pair.satellite.deliverCommit();
    ASSERT_TRUE(pair.satellite.session);
    for (std::uint8_t i = 0; i < 16; ++i) {
        Bytes record = *pair.satellite.session->channel.seal(Bytes(100, i));
        EXPECT_TRUE(pair.host.machine.receiveFrame(record, i).empty());
    }
    pair.host.deliverCommit();
    ASSERT_TRUE(pair.host.session);
    auto& session = *pair.host.session;
    ASSERT_EQ(session.bufferedAppFrames.size(), 16u);
    for (std::uint8_t i = 0; i < 16; ++i) {
        EXPECT_EQ(session.channel.open(session.bufferedAppFrames[i].frame), Bytes(100, i));
        EXPECT_EQ(session.bufferedAppFrames[i].arrivalAtMs, i);
    }
}

TEST(HandshakeMachine, EarlyFramesBeyondTheFinishedAreRefused) {
    for (bool secondFrame : {true, false}) {
        Side host(PeerRole::host);
        Side satellite(PeerRole::satellite);
        exchangeHellos(host, satellite);
        if (secondFrame) {
            satellite.deliverCredential();
            deliverFrame(satellite, host);
            host.apply(host.machine.receiveFrame(Bytes(24), 0));
        } else {
            host.apply(host.machine.receiveFrame(Bytes(23), 0));
        }
        EXPECT_EQ(host.failures, std::vector{LinkFailure::unexpectedFrame});
        EXPECT_EQ(host.machine.state(), State::closed);
    }
}

TEST(HandshakeMachine, CredentialAnswers) {
    struct Case {
        std::string name;
        std::function<void(Side&)> answer;
        LinkFailure failure;
    };
    const Case cases[] = {
        {"wrong request", [](Side& s) { s.apply(s.machine.provideCredential(std::move(*s.credentialAnswer), 2)); },
         LinkFailure::staleCredential},
        {"16-byte key",
         [](Side& s) {
             s.apply(s.machine.provideCredential(CredentialMaterial{SecretBytes(Bytes(16, 1)), "c"}, 1));
         },
         LinkFailure::credentialPreparationFailed},
        {"failure naming staleCredential",
         [](Side& s) { s.apply(s.machine.provideCredential(std::unexpected(LinkFailure::staleCredential), 1)); },
         LinkFailure::credentialPreparationFailed},
    };
    for (const auto& c : cases) {
        Side host(PeerRole::host);
        Side satellite(PeerRole::satellite);
        exchangeHellos(host, satellite);
        ASSERT_TRUE(host.credentialAnswer);
        EXPECT_EQ(host.credentialRequestID, 1u);
        c.answer(host);
        EXPECT_EQ(host.failures, std::vector{c.failure}) << c.name;
        EXPECT_TRUE(host.outbox.empty()) << c.name;
        // The same answer, arriving after the close, does nothing.
        EXPECT_TRUE(host.machine.provideCredential(CredentialMaterial{SecretBytes(kPsk), "c"}, 1).empty());
    }
}

TEST(HandshakeMachine, DifferentKeysFailTheFinishedCheckOnBothSides) {
    Side host(PeerRole::host);
    Side satellite(PeerRole::satellite, std::nullopt, Bytes(32, 0x77));
    exchangeHellos(host, satellite);
    host.deliverCredential();
    satellite.deliverCredential();
    deliverFrame(host, satellite);
    deliverFrame(satellite, host);
    EXPECT_EQ(host.failures, std::vector{LinkFailure::finishedVerificationFailed});
    EXPECT_EQ(satellite.failures, std::vector{LinkFailure::finishedVerificationFailed});
    EXPECT_TRUE(host.store.commits.empty());
}

TEST(HandshakeMachine, ReflectedOrForgedFinishedIsRefused) {
    Side host(PeerRole::host);
    Side satellite(PeerRole::satellite);
    exchangeHellos(host, satellite);
    host.deliverCredential();
    ASSERT_EQ(host.outbox.size(), 1u);
    // The host's own finished sent back to it does not open in the other direction.
    Bytes own = host.outbox.front();
    host.apply(host.machine.receiveFrame(own, 0));
    EXPECT_EQ(host.failures, std::vector{LinkFailure::finishedVerificationFailed});

    Side other(PeerRole::satellite);
    Side peer(PeerRole::host);
    exchangeHellos(other, peer);
    other.deliverCredential();
    peer.deliverCredential();
    Bytes finished = peer.outbox.front();
    finished.back() ^= 1;
    other.apply(other.machine.receiveFrame(finished, 0));
    EXPECT_EQ(other.failures, std::vector{LinkFailure::finishedVerificationFailed});
}

TEST(HandshakeMachine, UnexpectedPeerIsRefusedAfterTheFinishedWithoutCommit) {
    Side host(PeerRole::host, *PeerID::fromUuidString("99999999-2222-3333-4444-555555555555"));
    Side satellite(PeerRole::satellite, kHostID);
    exchangeHellos(host, satellite);
    host.deliverCredential();
    satellite.deliverCredential();
    deliverFrame(host, satellite);
    deliverFrame(satellite, host);
    EXPECT_EQ(host.failures, std::vector{LinkFailure::unexpectedPeerID});
    EXPECT_TRUE(host.store.commits.empty());
    EXPECT_EQ(satellite.machine.state(), State::peerCommitPending);  // the satellite expected this host
}

TEST(HandshakeMachine, CommitRefusedMeansNoLink) {
    ReadyToCommit pair;
    pair.host.commitAnswer = false;  // the store's answer
    pair.host.deliverCommit();
    EXPECT_EQ(pair.host.failures, std::vector{LinkFailure::commitFailed});
    EXPECT_FALSE(pair.host.session);
}

TEST(HandshakeMachine, TheStoreDoubleRefusesCommitsItDidNotPrepare) {
    ReadyToCommit pair;
    ASSERT_EQ(pair.host.store.commits.size(), 1u);
    AuthenticatedPeerCommit genuine = pair.host.store.commits[0];
    auto answer = [&](AuthenticatedPeerCommit c) {
        std::optional<bool> result;
        pair.host.store.commit(c, [&](bool ok) { result = ok; });
        return result;
    };
    EXPECT_EQ(answer(genuine), true);
    auto otherPeer = genuine;
    otherPeer.remotePeerID = kHostID;
    auto otherOffer = genuine;
    otherOffer.selectedOffer = CredentialOffer::stored(Bytes(16, 0));
    auto otherCredential = genuine;
    otherCredential.credentialID = "another";
    for (const auto& c : {otherPeer, otherOffer, otherCredential}) EXPECT_EQ(answer(c), false);
}

TEST(HandshakeMachine, Deadline) {
    {
        ReadyToCommit pair;
        pair.host.apply(pair.host.machine.deadlineExpired());
        EXPECT_EQ(pair.host.failures, std::vector{LinkFailure::timeout});
        EXPECT_TRUE(pair.host.machine.deadlineExpired().empty());
    }
    {
        ReadyToCommit pair;
        pair.host.deliverCommit();
        ASSERT_TRUE(pair.host.session);
        EXPECT_TRUE(pair.host.machine.deadlineExpired().empty());
        EXPECT_EQ(pair.host.machine.state(), State::linkedUp);
    }
    {
        Side idle(PeerRole::host);
        idle.apply(idle.machine.deadlineExpired());
        EXPECT_EQ(idle.failures, std::vector{LinkFailure::timeout});
    }
}

TEST(HandshakeMachine, UnsoundLocalHelloIsNeverSent) {
    const auto bootstrap = CredentialOffer::bootstrap(UuidBytes{});
    struct Case {
        std::vector<CredentialOffer> offers;
        std::size_t nonceSize;
    };
    const Case cases[] = {{{}, 16}, {{kOffer, bootstrap, kOffer}, 16}, {{kOffer}, 12}, {{kOffer}, 0}};
    for (const auto& c : cases) {
        HandshakeMachine machine(PeerRole::host, kHostID, c.offers, Bytes(c.nonceSize, 1), std::nullopt);
        auto effects = machine.start();
        ASSERT_EQ(effects.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<E::Close>(effects[0]));
        EXPECT_EQ(std::get<E::Close>(effects[0]).failure, LinkFailure::invalidHello);
        EXPECT_TRUE(machine.start().empty());
    }
}

TEST(HandshakeMachine, RefusedHellos) {
    auto helloFrom = [](PeerRole role, PeerID id, std::vector<CredentialOffer> offers) {
        return HelloV2{HelloV2::currentVersion, role, id, Bytes(16, 9), std::move(offers)}.encoded();
    };
    struct Case {
        std::string name;
        Bytes frame;
        LinkFailure failure;
    };
    const Case cases[] = {
        {"garbage", Bytes{0, 2, 1}, LinkFailure::invalidHello},
        {"another host", helloFrom(PeerRole::host, kSatelliteID, {kOffer}), LinkFailure::roleConflict},
        {"our own identifier", helloFrom(PeerRole::satellite, kHostID, {kOffer}), LinkFailure::samePeerID},
        {"nothing shared", helloFrom(PeerRole::satellite, kSatelliteID, {CredentialOffer::stored(Bytes(16, 1))}),
         LinkFailure::noOfferIntersection},
        {"no offers", helloFrom(PeerRole::satellite, kSatelliteID, {}), LinkFailure::noOfferIntersection},
    };
    for (const auto& c : cases) {
        Side host(PeerRole::host);
        host.apply(host.machine.start());
        host.apply(host.machine.receiveHelloFrame(c.frame));
        EXPECT_EQ(host.failures, std::vector{c.failure}) << c.name;
        EXPECT_TRUE(host.store.requests.empty()) << c.name;
    }
}

TEST(HandshakeMachine, InputsOutOfTurnCloseOnceWithUnexpectedFrame) {
    struct Case {
        std::string name;
        std::function<std::vector<HandshakeEffect>(HandshakeMachine&)> input;
    };
    const Case cases[] = {
        {"hello before start", [](HandshakeMachine& m) { return m.receiveHelloFrame(Bytes(82)); }},
        {"frame before start", [](HandshakeMachine& m) { return m.receiveFrame(Bytes(24), 0); }},
        {"start twice", [](HandshakeMachine& m) { m.start(); return m.start(); }},
        {"frame before the hello", [](HandshakeMachine& m) { m.start(); return m.receiveFrame(Bytes(24), 0); }},
        {"credential before the hello",
         [](HandshakeMachine& m) {
             m.start();
             return m.provideCredential(CredentialMaterial{SecretBytes(kPsk), "c"}, 0);
         }},
        {"commit before the hello", [](HandshakeMachine& m) { m.start(); return m.peerCommitCompleted(true); }},
    };
    for (const auto& c : cases) {
        HandshakeMachine machine(PeerRole::host, kHostID, {kOffer}, Bytes(16, 1), std::nullopt);
        auto effects = c.input(machine);
        ASSERT_EQ(effects.size(), 1u) << c.name;
        ASSERT_TRUE(std::holds_alternative<E::Close>(effects[0])) << c.name;
        EXPECT_EQ(std::get<E::Close>(effects[0]).failure, LinkFailure::unexpectedFrame) << c.name;
        // Closed is final and silent.
        EXPECT_TRUE(machine.start().empty());
        EXPECT_TRUE(machine.receiveHelloFrame(Bytes(82)).empty());
        EXPECT_TRUE(machine.receiveFrame(Bytes(24), 0).empty());
        EXPECT_TRUE(machine.peerCommitCompleted(true).empty());
        EXPECT_TRUE(machine.deadlineExpired().empty());
    }

    // Once linked up the machine's work is done: anything but the deadline closes it.
    ReadyToCommit pair;
    pair.host.deliverCommit();
    ASSERT_TRUE(pair.host.session);
    pair.host.apply(pair.host.machine.receiveFrame(Bytes(24), 0));
    pair.host.apply(pair.host.machine.peerCommitCompleted(true));
    EXPECT_EQ(pair.host.failures, std::vector{LinkFailure::unexpectedFrame});
}

TEST(HandshakeMachine, CommitBeforeItWasAskedFor) {
    Side host(PeerRole::host);
    Side satellite(PeerRole::satellite);
    exchangeHellos(host, satellite);
    host.deliverCredential();
    host.apply(host.machine.peerCommitCompleted(true));
    EXPECT_EQ(host.failures, std::vector{LinkFailure::unexpectedFrame});
    EXPECT_FALSE(host.session);
}

TEST(HandshakeMachine, BootstrapOfferIsUsedWhenNoStoredKeyIsShared) {
    const auto invitation = CredentialOffer::bootstrap(*parseUuid("00112233-4455-6677-8899-aabbccddeeff"));
    const Bytes invitationKey(32, 0x3b);
    Side host(PeerRole::host, std::nullopt, kPsk, {CredentialOffer::stored(Bytes(16, 1)), invitation});
    Side satellite(PeerRole::satellite, std::nullopt, kPsk, {invitation});
    host.store.add(invitation, invitationKey, "invitation");
    satellite.store.add(invitation, invitationKey, "invitation");
    exchangeHellos(host, satellite);
    ASSERT_EQ(host.store.requests.size(), 1u);
    EXPECT_EQ(host.store.requests[0].selectedOffer, invitation);
    EXPECT_EQ(host.store.requests[0].remotePeerID, kSatelliteID);
    host.deliverCredential();
    satellite.deliverCredential();
    deliverFrame(host, satellite);
    deliverFrame(satellite, host);
    host.deliverCommit();
    satellite.deliverCommit();
    expectLinkedTogether(host, satellite);
}

// The satellite answers the host's challenge (a host hello without offers) with its proof by
// the hello key of its stored offer, or with none when it has no such key, and then takes only
// a host hello carrying the challenge's nonce.
TEST(HandshakeMachine, TheSatelliteProvesItsHelloOverTheChallengeAndTakesOnlyAHelloWithItsNonce) {
    const Bytes challengeNonce(HelloV2::nonceSize, 0x21);
    const Bytes challenge = HelloV2{HelloV2::currentVersion, PeerRole::host, kHostID, challengeNonce, {}}.encoded();
    const HelloProofKey key = HelloProofKey::of(kPsk);
    for (const bool holdsKey : {true, false}) {
        SCOPED_TRACE(holdsKey ? "with the key" : "without a key");
        HandshakeMachine satellite(PeerRole::satellite, kSatelliteID, {kOffer}, Bytes(HelloV2::nonceSize, 0x22),
                                   std::nullopt, holdsKey ? std::vector<HelloProofKey>{key} : std::vector<HelloProofKey>{});
        const Bytes hello = std::get<E::SendHello>(satellite.start().at(0)).bytes;
        auto answered = satellite.receiveHelloFrame(challenge);
        ASSERT_EQ(answered.size(), 1u);
        const auto proof = HelloProof::decode(std::get<E::SendHelloProof>(answered[0]).proof);
        ASSERT_TRUE(proof);
        EXPECT_EQ(HelloProof::admits(*HelloV2::decode(hello), hello, challengeNonce, *proof, {key}, false), holdsKey);
        EXPECT_EQ(proof->empty(), !holdsKey);
        EXPECT_EQ(satellite.state(), State::challengeAnswered);
    }

    const auto hostHello = [](Bytes nonce) {
        return HelloV2{HelloV2::currentVersion, PeerRole::host, kHostID, std::move(nonce), {kOffer}}.encoded();
    };
    HandshakeMachine other(PeerRole::satellite, kSatelliteID, {kOffer}, Bytes(HelloV2::nonceSize, 0x22), std::nullopt,
                           {key});
    other.start();
    other.receiveHelloFrame(challenge);
    auto refused = other.receiveHelloFrame(hostHello(Bytes(HelloV2::nonceSize, 0x23)));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(std::get<E::Close>(refused[0]).failure, LinkFailure::badNonce);

    HandshakeMachine satellite(PeerRole::satellite, kSatelliteID, {kOffer}, Bytes(HelloV2::nonceSize, 0x22),
                               std::nullopt, {key});
    satellite.start();
    satellite.receiveHelloFrame(challenge);
    auto taken = satellite.receiveHelloFrame(hostHello(challengeNonce));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<E::CredentialRequired>(taken[0]));
}

}  // namespace
}  // namespace veltrin

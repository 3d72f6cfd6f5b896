#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "PeerLink/HandshakeMachine.hpp"
#include "PeerLink/HostLinkListener.hpp"
#include "PeerLink/SatelliteLinkDialer.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
namespace E = handshakeeffect;

// One computer with its own stores, coordinators and runtime fence.
struct Installation {
    Installation(RuntimeRole role, PeerID peerID) : role(role), peerID(std::move(peerID)) {
        configuration = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        pairing = std::make_shared<PairingCoordinator>(configuration, registry, secrets, this->peerID);
        configuration->attachPairingCoordinator(pairing);
        auto draft = OnboardingDraft::fresh();
        draft.role = role;
        draft.cameraID = "camera";
        draft.calibration = calibrationA();
        draft.manualHost = "peer.local";
        EXPECT_TRUE(drafts->save(draft));
    }

    OnboardingDraft draft() { return **drafts->load(); }
    RuntimeLinkConfiguration link(const RuntimeMode& mode) {
        auto made = configuration->makeLinkConfiguration(mode, std::nullopt, peerID, fence->reserve());
        EXPECT_TRUE(made && *made);
        return std::move(**made);
    }

    RuntimeRole role;
    PeerID peerID;
    TemporaryFolder folder;
    std::shared_ptr<FileConfigRepository> configs = std::make_shared<FileConfigRepository>(folder.path());
    std::shared_ptr<FileDraftRepository> drafts = std::make_shared<FileDraftRepository>(folder.path());
    std::shared_ptr<InMemoryCredentialRepository> keys = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<InMemoryInvitationRegistry> registry = std::make_shared<InMemoryInvitationRegistry>();
    std::shared_ptr<InMemoryBootstrapSecretRepository> secrets = std::make_shared<InMemoryBootstrapSecretRepository>();
    std::shared_ptr<ConfigurationCoordinator> configuration;
    std::shared_ptr<PairingCoordinator> pairing;
    std::shared_ptr<StoredAuthorityFence> fence = StoredAuthorityFence::make();
};

// One end of a handshake: a real machine whose credential and commit requests go to the
// link configuration's provider and store, as the link would call them.
struct End {
    End(PeerRole role, const PeerID& peerID, const RuntimeLinkConfiguration& link)
        : link(link), machine(role, peerID, link.offers(), *crypto::secureRandomBytes(16), link.expectedPeerID()) {}

    void apply(std::vector<HandshakeEffect> effects) {
        for (auto& effect : effects) {
            if (auto* hello = std::get_if<E::SendHello>(&effect)) outbox.push_back(hello->bytes);
            if (auto* finished = std::get_if<E::SendFinished>(&effect)) outbox.push_back(finished->record);
            if (auto* required = std::get_if<E::CredentialRequired>(&effect)) {
                const auto requestID = required->request.requestID;
                link.credentialProvider()->prepareCredential(required->request, [&, requestID](auto answer) {
                    if (answer) psk = Bytes(answer->psk.view().begin(), answer->psk.view().end());
                    apply(machine.provideCredential(std::move(answer), requestID));
                });
            }
            if (auto* commit = std::get_if<E::PeerCommitRequired>(&effect)) {
                link.peerCommitStore()->commit(commit->commit, [&](bool ok) { apply(machine.peerCommitCompleted(ok)); });
            }
            if (auto* up = std::get_if<E::LinkUp>(&effect)) session.emplace(std::move(up->session));
            if (auto* close = std::get_if<E::Close>(&effect)) failures.push_back(close->failure);
        }
    }

    const RuntimeLinkConfiguration& link;
    HandshakeMachine machine;
    std::deque<Bytes> outbox;
    bool helloReceived = false;
    Bytes psk;
    std::optional<AuthenticatedSession> session;
    std::vector<LinkFailure> failures;
};

// Runs a whole handshake between two link configurations, frame by frame.
std::pair<std::unique_ptr<End>, std::unique_ptr<End>> handshake(Installation& host, const RuntimeLinkConfiguration& hostLink,
                                                                Installation& satellite,
                                                                const RuntimeLinkConfiguration& satelliteLink) {
    auto hostEnd = std::make_unique<End>(PeerRole::host, host.peerID, hostLink);
    auto satelliteEnd = std::make_unique<End>(PeerRole::satellite, satellite.peerID, satelliteLink);
    hostEnd->apply(hostEnd->machine.start());
    satelliteEnd->apply(satelliteEnd->machine.start());
    for (int round = 0; round < 20 && (!hostEnd->outbox.empty() || !satelliteEnd->outbox.empty()); ++round) {
        for (auto [from, to] : {std::pair{hostEnd.get(), satelliteEnd.get()}, std::pair{satelliteEnd.get(), hostEnd.get()}}) {
            while (!from->outbox.empty()) {
                Bytes frame = std::move(from->outbox.front());
                from->outbox.pop_front();
                if (!to->helloReceived) {
                    to->helloReceived = true;
                    to->apply(to->machine.receiveHelloFrame(frame));
                } else {
                    to->apply(to->machine.receiveFrame(frame, 0));
                }
            }
        }
    }
    return {std::move(hostEnd), std::move(satelliteEnd)};
}

void expectLinked(const End& host, const End& satellite) {
    EXPECT_TRUE(host.failures.empty());
    EXPECT_TRUE(satellite.failures.empty());
    ASSERT_TRUE(host.session && satellite.session);
    EXPECT_EQ(host.session->sessionID, satellite.session->sessionID);
    EXPECT_EQ(host.psk.size(), 32u);
    EXPECT_EQ(host.psk, satellite.psk);
}

TEST(TwoInstallationPairing, AnInvitationPairsTwoComputersThatThenLinkByTheirStoredKey) {
    Installation host(RuntimeRole::host, peerA());
    Installation satellite(RuntimeRole::satellite, peerB());

    // The host invites; the satellite imports the invitation.
    const auto invitation = host.pairing->createInvitation(RuntimeRole::host, PairingCoordinator::invitationTTLms);
    ASSERT_TRUE(invitation);
    const auto shared = host.pairing->encodedInvitation(invitation->invitationID, RuntimeRole::host);
    ASSERT_TRUE(shared);
    ASSERT_TRUE(satellite.configuration->importPairingInvitationData(*shared, RuntimeRole::satellite));

    const auto hostLink = host.link(RuntimeMode::onboarding(host.draft()));
    const auto satelliteLink = satellite.link(RuntimeMode::onboarding(satellite.draft()));
    const auto bootstrap = CredentialOffer::bootstrap(invitation->invitationID);
    EXPECT_EQ(hostLink.offers(), std::vector{bootstrap});
    EXPECT_EQ(hostLink.expectedPeerID(), std::nullopt);
    EXPECT_EQ(satelliteLink.offers(), std::vector{bootstrap});
    EXPECT_EQ(satelliteLink.expectedPeerID(), peerA());

    // Both derive the same key from the bootstrap offer and commit.
    {
        const auto [hostEnd, satelliteEnd] = handshake(host, hostLink, satellite, satelliteLink);
        expectLinked(*hostEnd, *satelliteEnd);
    }
    for (auto* side : {&host, &satellite}) {
        SCOPED_TRACE(description(side->role));
        const auto record = side->registry->recordFor(invitation->invitationID);
        ASSERT_TRUE(record && *record);
        ASSERT_NE((*record)->consumed(), nullptr);
        EXPECT_EQ((*record)->consumed()->peerID, side == &host ? peerB() : peerA());
        EXPECT_FALSE(side->secrets->load(invitation->invitationID)->has_value());
        const auto committed = side->configuration->commitOnboardingDraft(side->draft());
        ASSERT_TRUE(committed) << describe(committed.error());
        EXPECT_EQ(committed->expectedPeerID, side == &host ? peerB() : peerA());
        EXPECT_EQ(side->keys->allCredentialIDs()->size(), 1u);
    }
    // Each names the shared key with its own credential ID.
    const auto hostKey = **host.keys->load(*(**host.configs->loadActive()).credentialID);
    const auto satelliteKey = **satellite.keys->load(*(**satellite.configs->loadActive()).credentialID);
    EXPECT_TRUE(crypto::constantTimeEqual(hostKey.view(), satelliteKey.view()));

    // Later handshakes offer the stored key and expect the paired peer.
    const auto hostActive = **host.configs->loadActive();
    const auto satelliteActive = **satellite.configs->loadActive();
    const auto hostStored = host.link(RuntimeMode::measuring(hostActive));
    const auto satelliteStored = satellite.link(RuntimeMode::measuring(satelliteActive));
    ASSERT_EQ(hostStored.offers().size(), 1u);
    EXPECT_TRUE(hostStored.offers().front().isStored());
    EXPECT_EQ(hostStored.offers(), satelliteStored.offers());
    EXPECT_EQ(hostStored.expectedPeerID(), peerB());
    EXPECT_EQ(satelliteStored.expectedPeerID(), peerA());
    {
        const auto [hostEnd, satelliteEnd] = handshake(host, hostStored, satellite, satelliteStored);
        expectLinked(*hostEnd, *satelliteEnd);
    }
    EXPECT_EQ((**host.configs->loadActive()).expectedPeerID, peerB());
    EXPECT_EQ((**satellite.configs->loadActive()).expectedPeerID, peerA());

    // A host whose pin was lost pins the satellite again on the next handshake.
    auto unpinned = hostActive;
    unpinned.expectedPeerID.reset();
    ASSERT_TRUE(host.configs->writeActive(unpinned));
    const auto hostAgain = host.link(RuntimeMode::measuring(unpinned));
    EXPECT_EQ(hostAgain.expectedPeerID(), std::nullopt);
    {
        const auto [hostEnd, satelliteEnd] = handshake(host, hostAgain, satellite, satelliteStored);
        expectLinked(*hostEnd, *satelliteEnd);
    }
    EXPECT_EQ((**host.configs->loadActive()).expectedPeerID, peerB());
}

// What one end's link did (up, down, ...), and its diagnostic lines, as they happen.
struct LinkEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> states;
    std::vector<std::string> lines;

    void add(bool up) {
        std::lock_guard lock(mutex);
        states.push_back(up);
        changed.notify_all();
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return states.size();
    }
    std::string log() {
        std::lock_guard lock(mutex);
        return ::testing::PrintToString(lines);
    }
    bool waitFor(const std::function<bool(const std::vector<bool>&)>& predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return predicate(states); });
    }
};

// A commit store that answers only once its attempt is over: the commit runs for real, but
// after the attempt's deadline, as a store stalled on a busy computer would.
class LateCommitStore final : public PeerCommitStore {
public:
    LateCommitStore(std::shared_ptr<PeerCommitStore> store, std::shared_ptr<HandshakeAttemptTicket> ticket)
        : store_(std::move(store)), ticket_(std::move(ticket)) {}

    void commit(const AuthenticatedPeerCommit& commit, Completion completion) override {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ticket_->isCurrent() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        store_->commit(commit, [this, completion = std::move(completion)](bool ok) {
            completion(ok);
            answered = true;
        });
    }

    std::atomic<bool> answered = false;

private:
    std::shared_ptr<PeerCommitStore> store_;
    std::shared_ptr<HandshakeAttemptTicket> ticket_;
};

// The attempts of `link`, the first one's commit answering late when `late` is set.
HandshakeAttemptConfigurationProvider firstCommitLate(const RuntimeLinkConfiguration& link, bool late,
                                                      std::shared_ptr<LateCommitStore>& lateStore) {
    auto first = std::make_shared<std::atomic<bool>>(late);
    return HandshakeAttemptConfigurationProvider(
        [inner = link.attemptConfigurationProvider(), first, &lateStore](
            std::shared_ptr<HandshakeAttemptTicket> ticket, HandshakeAttemptConfigurationProvider::Completion done) {
            inner.resolve(ticket, [ticket, first, &lateStore, done = std::move(done)](
                                      std::optional<HandshakeAttemptConfiguration> configuration) {
                if (configuration && first->exchange(false)) {
                    lateStore = std::make_shared<LateCommitStore>(configuration->peerCommitStore(), ticket);
                    configuration = HandshakeAttemptConfiguration(
                        configuration->offers(), configuration->expectedPeerID(), configuration->credentialProvider(),
                        lateStore, configuration->helloKeys());
                }
                done(std::move(configuration));
            });
        });
}

TEST(TwoInstallationPairing, APairingOneSideCommitsTooLateLinksBothOnTheNextAttempt) {
    for (const RuntimeRole lateSide : {RuntimeRole::host, RuntimeRole::satellite}) {
        SCOPED_TRACE(std::string("late commit on the ") + std::string(description(lateSide)));
        Installation host(RuntimeRole::host, peerA());
        Installation satellite(RuntimeRole::satellite, peerB());
        const auto invitation = host.pairing->createInvitation(RuntimeRole::host, PairingCoordinator::invitationTTLms);
        ASSERT_TRUE(invitation);
        ASSERT_TRUE(satellite.configuration->importPairingInvitationData(
            *host.pairing->encodedInvitation(invitation->invitationID, RuntimeRole::host), RuntimeRole::satellite));
        const auto hostLink = host.link(RuntimeMode::onboarding(host.draft()));
        const auto satelliteLink = satellite.link(RuntimeMode::onboarding(satellite.draft()));

        std::shared_ptr<LateCommitStore> hostLate, satelliteLate;
        LinkEvents hostLinks, satelliteLinks;
        auto listener =
            HostLinkListener::make(host.peerID, firstCommitLate(hostLink, lateSide == RuntimeRole::host, hostLate),
                                   hostTimeMilliseconds, LinkCapabilities::supportedMask, {});
        listener->setLog(std::make_shared<RateLimitedLog>(
            [&](std::string_view line) {
                std::lock_guard lock(hostLinks.mutex);
                hostLinks.lines.emplace_back(line);
            },
            std::chrono::seconds(0)));
        listener->setOnLinkStateChange([&](bool up) { hostLinks.add(up); });
        const auto port = listener->start(std::nullopt, std::nullopt);
        ASSERT_TRUE(port);
        auto dialer = SatelliteLinkDialer::make(
            satellite.peerID, firstCommitLate(satelliteLink, lateSide == RuntimeRole::satellite, satelliteLate));
        dialer->setOnLinkStateChange([&](bool up) { satelliteLinks.add(up); });

        // The first handshake: the punctual side commits and links, the late side's deadline
        // ends the attempt before its commit answers.
        dialer->connect("127.0.0.1", *port);
        auto& punctualLinks = lateSide == RuntimeRole::host ? satelliteLinks : hostLinks;
        ASSERT_TRUE(punctualLinks.waitFor([](const auto& v) { return v == std::vector{true, false}; }));
        const auto& late = lateSide == RuntimeRole::host ? hostLate : satelliteLate;
        ASSERT_TRUE(late);
        for (int i = 0; i < 2000 && !late->answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(late->answered);

        // The satellite dials again: both end paired on the one key, and linked.
        const auto linkedAgain = [](std::size_t before) {
            return [before](const std::vector<bool>& v) { return v.size() > before && v.back(); };
        };
        const auto hostBefore = hostLinks.size(), satelliteBefore = satelliteLinks.size();
        dialer->connect("127.0.0.1", *port);
        EXPECT_TRUE(hostLinks.waitFor(linkedAgain(hostBefore))) << hostLinks.log();
        EXPECT_TRUE(satelliteLinks.waitFor(linkedAgain(satelliteBefore)));
        for (auto* side : {&host, &satellite}) {
            SCOPED_TRACE(description(side->role));
            const auto record = side->registry->recordFor(invitation->invitationID);
            ASSERT_TRUE(record && *record);
            EXPECT_NE((*record)->consumed(), nullptr);
            const auto pairing = side->draft().pairing;
            ASSERT_TRUE(pairing);
            const auto* candidate = std::get_if<DraftPairing::Candidate>(&pairing->value);
            ASSERT_NE(candidate, nullptr);
            EXPECT_TRUE(candidate->authenticatedAtMs);
        }
        const auto keyOf = [](Installation& side) {
            const auto draft = side.draft();
            return **side.keys->load(std::get<DraftPairing::Candidate>(draft.pairing->value).credentialID);
        };
        EXPECT_TRUE(crypto::constantTimeEqual(keyOf(host).view(), keyOf(satellite).view()));

        std::promise<void> stopped;
        listener->stop([&] { stopped.set_value(); });
        stopped.get_future().wait();
    }
}

}  // namespace
}  // namespace veltrin

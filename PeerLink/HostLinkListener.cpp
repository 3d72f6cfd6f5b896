#include "PeerLink/HostLinkListener.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <cstdlib>

#include "PeerLink/DnsSdAdvertisement.hpp"
#include "PeerLink/Handshake.hpp"
#include "PeerLink/HandshakeMachine.hpp"
#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/HelloProof.hpp"
#include "PeerLink/HelloV2.hpp"
#include "PeerLink/HostLinkAttempts.hpp"
#include "PeerLink/LinkAppPayload.hpp"
#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string sourceText(const asio::ip::tcp::endpoint& endpoint) {
    asio::ip::address address = endpoint.address();
    // The dual-stack socket sees IPv4 peers as mapped IPv6 addresses: name them as IPv4.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

std::string addressText(const std::optional<asio::ip::tcp::endpoint>& endpoint) {
    if (!endpoint) return "an unknown address";
    return sourceText(*endpoint) + " port " + std::to_string(endpoint->port());
}

constexpr std::string_view noProof = "no proof of the pair key";

// The checks a hello must pass, before any stored key is read, to hold its place as a hello.
bool plausibleSatelliteHello(const HelloV2& hello, const PeerID& localPeerID) {
    return hello.protocolVersion == HelloV2::currentVersion && hello.role == PeerRole::satellite &&
           hello.peerID != localPeerID && hello.nonce.size() == HelloV2::nonceSize && !hello.offers.empty() &&
           hello.offers.size() <= HandshakeTranscript::maximumOffers;
}

}  // namespace

std::shared_ptr<HostLinkListener> HostLinkListener::make(
    PeerID localPeerID, HandshakeAttemptConfigurationProvider attemptConfigurationProvider, Clock clock,
    LinkCapabilities localCapabilities, AdvertiserFactory makeAdvertiser, std::chrono::nanoseconds attemptDuration,
    OnLinkPrefixReading readOnLinkPrefixes) {
    std::shared_ptr<HostLinkListener> self(new HostLinkListener(
        std::move(localPeerID), std::move(attemptConfigurationProvider), std::move(clock), localCapabilities,
        std::move(makeAdvertiser), attemptDuration, std::move(readOnLinkPrefixes)));
    std::weak_ptr<HostLinkListener> weak = self;
    self->submissions_ = std::make_shared<LinkEndpointSubmissions>(self->queue_, [weak] {
        auto listener = weak.lock();
        return listener ? listener->peer_ : nullptr;
    });
    return self;
}

std::shared_ptr<HostLinkListener> HostLinkListener::make(PeerID localPeerID, std::vector<CredentialOffer> offers,
                                                         std::optional<PeerID> expectedPeerID,
                                                         std::shared_ptr<HandshakeCredentialProvider> provider,
                                                         std::shared_ptr<PeerCommitStore> commitStore, Clock clock,
                                                         LinkCapabilities localCapabilities,
                                                         AdvertiserFactory makeAdvertiser,
                                                         std::vector<HelloProofKey> helloKeys) {
    return make(std::move(localPeerID),
                HandshakeAttemptConfigurationProvider::fixed(
                    HandshakeAttemptConfiguration(std::move(offers), std::move(expectedPeerID), std::move(provider),
                                                  std::move(commitStore), std::move(helloKeys))),
                std::move(clock), localCapabilities, std::move(makeAdvertiser));
}

HostLinkListener::HostLinkListener(PeerID localPeerID, HandshakeAttemptConfigurationProvider provider, Clock clock,
                                   LinkCapabilities localCapabilities, AdvertiserFactory makeAdvertiser,
                                   std::chrono::nanoseconds attemptDuration, OnLinkPrefixReading readOnLinkPrefixes)
    : queue_(std::make_shared<SerialQueue>("veltrin.listener.v2")), clock_(std::move(clock)),
      localPeerID_(std::move(localPeerID)), attemptConfigurationProvider_(std::move(provider)),
      localCapabilities_(localCapabilities), makeAdvertiser_(std::move(makeAdvertiser)),
      attemptDuration_(attemptDuration), readOnLinkPrefixes_(std::move(readOnLinkPrefixes)),
      book_(maximumAttempts, attemptDuration, maximumWaiting) {}

HostLinkListener::~HostLinkListener() {
    // Sockets and drivers belong to the queue: end them there and wait (inline when the
    // last reference goes on the queue), so nothing of this listener runs once it is gone.
    queue_->sync([this] {
        endAllAttempts();
        if (peer_) peer_->teardown();
        peer_.reset();
        if (listener_) listener_->close();
        listener_.reset();
        if (advertiser_) advertiser_->stop();
        advertiser_.reset();
    });
    // The configuration worker may still be waiting on a slow store: it ends on its own
    // thread once that answers, instead of holding this up.
    if (auto worker = std::move(lookupQueue_)) worker->async([worker]() mutable { worker.reset(); });
}

template <typename Handler>
void HostLinkListener::replaceHandler(Handler HostLinkListener::*field, Handler handler) {
    queue_->async([weak = weak_from_this(), field, handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) (*self).*field = std::move(handler);
    });
}

void HostLinkListener::setOnReport(std::function<void(const GazeReport&, double)> handler) {
    replaceHandler(&HostLinkListener::onReport_, std::move(handler));
}
void HostLinkListener::setOnLinkStateChange(LinkStateChangeHandler handler) {
    replaceHandler(&HostLinkListener::onLinkStateChange_, std::move(handler));
}
void HostLinkListener::setOnSessionContext(SessionContextHandler handler) {
    replaceHandler(&HostLinkListener::onSessionContext_, std::move(handler));
}
void HostLinkListener::setOnControlMessage(ControlMessageHandler handler) {
    replaceHandler(&HostLinkListener::onControlMessage_, std::move(handler));
}
void HostLinkListener::setOnReliableInputControl(ReliableInputControlHandler handler) {
    replaceHandler(&HostLinkListener::onReliableInputControl_, std::move(handler));
}
void HostLinkListener::setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) {
    replaceHandler(&HostLinkListener::onReliableInputPathClosed_, std::move(handler));
}
void HostLinkListener::setLog(std::shared_ptr<RateLimitedLog> log) {
    replaceHandler(&HostLinkListener::log_, std::move(log));
}
void HostLinkListener::setOnPeerVersionMismatch(PeerVersionMismatchHandler handler) {
    replaceHandler(&HostLinkListener::onPeerVersionMismatch_, std::move(handler));
}
void HostLinkListener::setOnMotionLaneStatus(MotionLaneStatusHandler handler) {
    replaceHandler(&HostLinkListener::onMotionLaneStatus_, std::move(handler));
}
void HostLinkListener::setOnMotionSnapshot(MotionSnapshotHandler handler) {
    replaceHandler(&HostLinkListener::onMotionSnapshot_, std::move(handler));
}
void HostLinkListener::setMotionLaneThreadHook(std::function<void()> hook) {
    replaceHandler(&HostLinkListener::motionLaneThreadHook_, std::move(hook));
}

std::expected<std::uint16_t, ListenerStartError> HostLinkListener::start(std::optional<std::uint16_t> port,
                                                                         std::optional<std::string> serviceName) {
    if (queue_->isCurrent()) {
        std::fputs("HostLinkListener::start must not be called on the listener's queue or from its handlers\n",
                   stderr);
        std::abort();
    }
    std::optional<std::uint16_t> boundPort;
    queue_->sync([&] {
        if (started_) return;
        started_ = true;
        auto opened = LinkTcpAcceptor::open(queue_, port.value_or(0));
        if (!opened) return;
        listener_ = *opened;
        std::weak_ptr<HostLinkListener> weak = weak_from_this();
        listener_->startAccepting(
            [weak](asio::ip::tcp::socket socket) {
                if (auto self = weak.lock()) self->accept(std::move(socket));
            },
            [weak](const std::optional<asio::ip::tcp::endpoint>& peer) {
                auto self = weak.lock();
                return self && self->admit(peer);
            });
        boundPort = listener_->port();
    });
    if (!boundPort) return std::unexpected(ListenerStartError::listening());
    if (!serviceName) return *boundPort;

    std::shared_ptr<ServiceAdvertising> advertiser = makeAdvertiser_ ? makeAdvertiser_() : nullptr;
    auto advertised = advertiser
                          ? advertiser->start(DnsSdAdvertisement::service(*serviceName, localPeerID_), *boundPort)
                          : std::unexpected(DnsSdBrowserError::browseFailed(0));
    if (!advertised) {
        queue_->sync([&] {
            if (listener_) listener_->close();
            listener_.reset();
            // A connection accepted while advertising was tried ends with the failed start.
            endAllAttempts();
        });
        return std::unexpected(ListenerStartError::advertising(advertised.error()));
    }
    queue_->sync([&] { advertiser_ = std::move(advertiser); });
    return *boundPort;
}

std::string HostLinkListener::sourceOf(const asio::ip::tcp::endpoint& remote) {
    const std::string address = sourceText(remote);
    const auto ip = remote.address();
    if (ip.is_v6() && !ip.to_v6().is_v4_mapped() && !ip.to_v6().is_link_local() && readOnLinkPrefixes_) {
        // The host's prefixes change seldom (a new network, a renumbering): read them again
        // only when the last read is a while old, so a crowd costs one read a second at most.
        const auto now = SteadyClock::now();
        if (!onLinkPrefixesReadAt_ || now - *onLinkPrefixesReadAt_ >= onLinkPrefixesKept) {
            onLinkPrefixes_ = readOnLinkPrefixes_();
            onLinkPrefixesReadAt_ = now;
        }
    }
    return HostLinkAttempts::sourceOf(address, onLinkPrefixes_);
}

bool HostLinkListener::admit(const std::optional<asio::ip::tcp::endpoint>& peer) {
    // A new connection competes only with the attempts in progress; the peer stays.
    const auto accepted = book_.accept(SteadyClock::now(), peer ? sourceOf(*peer) : std::string());
    if (accepted.refused) {
        // Nothing is kept of it: a stranger's rate costs the accept and this line at most.
        log_->write(accepted.bySource ? "link: connection refused (its source holds its most)"
                                      : "link: connection refused (every waiting place is taken)",
                    "from " + addressText(peer) +
                        (accepted.bySource ? ": both places its source may hold are in use and neither may give way"
                                           : ": no waiting connection may give way yet"));
        return false;
    }
    if (accepted.displaced) {
        const auto& leaving = attempts_.at(*accepted.displaced);
        log_->write("link: connection storm",
                    std::string(!leaving.challengeNonce.empty() ? "an attempt that did not prove its hello"
                                                                : "an attempt that sent no hello") +
                        " from " + addressText(leaving.remote) + " gave way to a new connection from " +
                        addressText(peer) +
                        (accepted.bySource ? " (its source holds its most)" : " (every waiting place is taken)"));
        endAttempt(*accepted.displaced);
    }
    admitted_ = Admitted{accepted.generation, accepted.deadline, peer};
    return true;
}

void HostLinkListener::accept(asio::ip::tcp::socket socket) {
    // The acceptor hands over at once the connection `admit` kept.
    if (!admitted_) return;
    const Admitted accepted = *std::exchange(admitted_, std::nullopt);
    const auto& known = accepted.peer;
    const std::uint64_t generation = accepted.generation;
    Attempt attempt;
    attempt.connection = FrameConnection::accepted(std::move(socket));
    attempt.ticket = std::make_shared<HandshakeAttemptTicket>();
    attempt.deadline = accepted.deadline;
    attempt.remote = known;
    std::weak_ptr<HostLinkListener> weak = weak_from_this();
    attempt.connection->onFrame = [weak, generation](Bytes frame) {
        if (auto self = weak.lock()) self->helloReceived(generation, std::move(frame));
    };
    attempt.connection->onClosed = [weak, generation, queue = queue_] {
        queue->async([weak, generation] {
            if (auto self = weak.lock()) self->dropAttempt(generation, std::nullopt);
        });
    };
    auto connection = attempt.connection;
    attempts_.emplace(generation, std::move(attempt));
    armDeadlineTimer();
    connection->start(*queue_);
}

void HostLinkListener::armDeadlineTimer() {
    const auto next = book_.nextDeadline();
    if (!next) return;  // a timer still set finds nothing due and stays unset
    // Deadlines come in the order of the accepts: a timer set for an earlier one fires first
    // and sets itself again for the next.
    if (deadlineTimerDue_ && *deadlineTimerDue_ <= *next) return;
    if (deadlineTimer_) deadlineTimer_->cancel();
    deadlineTimerDue_ = *next;
    std::weak_ptr<HostLinkListener> weak = weak_from_this();
    deadlineTimer_ = queue_->schedule(std::max(*next - SteadyClock::now(), SteadyClock::duration::zero()),
                                      std::nullopt, [weak] {
                                          if (auto self = weak.lock()) self->deadlinePassed();
                                      });
}

void HostLinkListener::deadlinePassed() {
    deadlineTimerDue_.reset();
    deadlineTimer_.reset();
    const auto ended = book_.expire(SteadyClock::now());
    for (const std::uint64_t generation : ended) endAttempt(generation, "timeout");
    if (!ended.empty()) lookUpNextConfiguration();
    armDeadlineTimer();
}

void HostLinkListener::helloReceived(std::uint64_t generation, Bytes frame) {
    if (book_.stage(generation) != HostLinkAttempts::Stage::awaitingHello) return;
    const auto hello = HelloV2::decode(frame);
    // Every version's hello has this layout: only the version tells them apart.
    if (hello && hello->protocolVersion != HelloV2::currentVersion) {
        refuseOtherVersion(generation, hello->peerID);
        return;
    }
    if (!hello || !plausibleSatelliteHello(*hello, localPeerID_)) {
        dropAttempt(generation, description(LinkFailure::invalidHello));
        return;
    }
    // Before any slow work: a hello seen before is a replay, and can go no further.
    if (!book_.freshNonce(hello->nonce)) {
        dropAttempt(generation, "a replayed hello");
        return;
    }
    auto challengeNonce = Handshake::randomBytes(HelloV2::nonceSize);
    if (!challengeNonce) {
        dropAttempt(generation, "no random nonce");
        return;
    }
    book_.challenged(generation);
    Attempt& attempt = attempts_.at(generation);
    attempt.hello = std::move(frame);
    attempt.decodedHello = std::move(*hello);
    attempt.challengeNonce = std::move(*challengeNonce);
    std::weak_ptr<HostLinkListener> weak = weak_from_this();
    attempt.connection->onFrame = [weak, generation](Bytes proof) {
        if (auto self = weak.lock()) self->proofReceived(generation, std::move(proof));
    };
    // No offers: nothing of the pairing goes to a peer that has proven nothing.
    const HelloV2 challenge{HelloV2::currentVersion, PeerRole::host, localPeerID_, attempt.challengeNonce, {}};
    attempt.connection->sendFrame(challenge.encoded());
}

void HostLinkListener::proofReceived(std::uint64_t generation, Bytes frame) {
    if (book_.stage(generation) != HostLinkAttempts::Stage::awaitingProof) return;
    auto proof = HelloProof::decode(frame);
    if (!proof) {
        dropAttempt(generation, description(LinkFailure::invalidHello));
        return;
    }
    Attempt& attempt = attempts_.at(generation);
    attempt.proof = std::move(*proof);
    // Once a configuration told the keys, a hello that proves none of them is turned away here,
    // before any lookup; until then the lookup's answer decides.
    if (knownHelloKeys_ && !proves(attempt, knownHelloKeys_->keys, knownHelloKeys_->takesBootstrap)) {
        dropAttempt(generation, noProof);
        return;
    }
    const auto admission = book_.helloArrived(generation, SteadyClock::now());
    if (admission.displaced) {
        log_->write("link: connection storm", "an attempt that did not answer this host's hello from " +
                                                  addressText(attempts_.at(*admission.displaced).remote) +
                                                  " gave way to a proven hello from " + addressText(attempt.remote));
        endAttempt(*admission.displaced);
    }
    if (admission.refused) {
        endAttempt(generation, "every place is taken");
        lookUpNextConfiguration();
        return;
    }
    // The satellite has nothing else to send before it has this side's hello.
    std::weak_ptr<HostLinkListener> weak = weak_from_this();
    attempt.connection->onFrame = [weak, generation](Bytes) {
        if (auto self = weak.lock()) self->dropAttempt(generation, description(LinkFailure::unexpectedFrame));
    };
    lookUpNextConfiguration();
}

bool HostLinkListener::proves(const Attempt& attempt, const std::vector<HelloProofKey>& keys, bool takesBootstrap) {
    return attempt.decodedHello &&
           HelloProof::admits(*attempt.decodedHello, attempt.hello, attempt.challengeNonce, attempt.proof, keys,
                              takesBootstrap);
}

void HostLinkListener::refuseUnprovenAwaitingConfiguration() {
    std::vector<std::uint64_t> refused;
    for (const auto& [generation, attempt] : attempts_) {
        if (book_.stage(generation) == HostLinkAttempts::Stage::awaitingConfiguration &&
            !proves(attempt, knownHelloKeys_->keys, knownHelloKeys_->takesBootstrap)) {
            refused.push_back(generation);
        }
    }
    for (const std::uint64_t generation : refused) {
        book_.remove(generation);
        endAttempt(generation, noProof);
    }
}

void HostLinkListener::refuseOtherVersion(std::uint64_t generation, std::optional<PeerID> claimedPeerID) {
    Attempt& attempt = attempts_.at(generation);
    std::weak_ptr<HostLinkListener> weak = weak_from_this();
    const auto refuse = [weak, generation] {
        if (auto self = weak.lock()) self->dropAttempt(generation, description(LinkFailure::versionMismatch));
    };
    attempt.connection->onFrame = [refuse](Bytes) { refuse(); };
    // No offers: nothing of the pairing goes to a peer that has proven nothing.
    auto nonce = Handshake::randomBytes(HelloV2::nonceSize);
    if (nonce) {
        const HelloV2 answer{HelloV2::currentVersion, PeerRole::host, localPeerID_, std::move(*nonce), {}};
        attempt.connection->sendFrame(answer.encoded(), [refuse](FrameConnection::SendResult) { refuse(); });
    } else {
        refuse();
    }
    if (onPeerVersionMismatch_) onPeerVersionMismatch_(claimedPeerID);
}

void HostLinkListener::lookUpNextConfiguration() {
    while (auto next = book_.nextLookup()) {
        const std::uint64_t generation = *next;
        if (!lookupQueue_) {
            try {
                lookupQueue_ = std::make_shared<SerialQueue>("veltrin.link.configuration");
            } catch (const std::system_error& error) {
                // No thread to be had (a task limit): this attempt is refused, the program goes on.
                dropAttempt(generation, std::string("no thread for its configuration: ") + error.what());
                continue;
            }
        }
        attempts_.at(generation).lookingUp = true;
        std::weak_ptr<HostLinkListener> weak = weak_from_this();
        lookupQueue_->async([provider = attemptConfigurationProvider_, ticket = attempts_.at(generation).ticket,
                             linkQueue = queue_, weak, generation, epoch = helloKeysEpoch_] {
            provider.resolve(ticket, [linkQueue, weak, generation, ticket,
                                      epoch](std::optional<HandshakeAttemptConfiguration> configuration) {
                linkQueue->async([weak, generation, ticket, epoch,
                                  configuration = std::move(configuration)]() mutable {
                    if (auto self = weak.lock()) {
                        self->configurationResolved(generation, ticket, epoch, std::move(configuration));
                    } else {
                        ticket->invalidate();
                    }
                });
            });
        });
        return;
    }
}

void HostLinkListener::configurationResolved(std::uint64_t generation,
                                             const std::shared_ptr<HandshakeAttemptTicket>& ticket,
                                             std::uint64_t lookupEpoch,
                                             std::optional<HandshakeAttemptConfiguration> configuration) {
    const bool usable = listener_ && configuration && ticket->isCurrent();
    // The keys tell which hellos to let on whether or not the attempt is still there, unless
    // a pairing handshake ended after the lookup began: it may have read the keys it replaced.
    if (usable && lookupEpoch == helloKeysEpoch_) {
        knownHelloKeys_ = KnownHelloKeys{configuration->helloKeys(), configuration->takesBootstrap()};
        refuseUnprovenAwaitingConfiguration();
    }
    const auto found = attempts_.find(generation);
    if (found == attempts_.end() || found->second.ticket != ticket) {
        book_.configurationResolved(generation, false, SteadyClock::now());  // stale: silently
        ticket->invalidate();
        lookUpNextConfiguration();
        return;
    }
    found->second.lookingUp = false;
    const bool proven = usable && proves(found->second, configuration->helloKeys(), configuration->takesBootstrap());
    switch (book_.configurationResolved(generation, usable && proven, SteadyClock::now())) {
        case HostLinkAttempts::Resolution::stale:
            break;
        case HostLinkAttempts::Resolution::refuse:
            endAttempt(generation, !usable ? "no link configuration" : !proven ? noProof : "timeout");
            break;
        case HostLinkAttempts::Resolution::start:
            startResolvedCandidate(generation, *configuration);
            break;
    }
    lookUpNextConfiguration();
}

void HostLinkListener::startResolvedCandidate(std::uint64_t generation,
                                              const HandshakeAttemptConfiguration& configuration) {
    Attempt& attempt = attempts_.at(generation);
    attempt.pairs = configuration.takesBootstrap();
    // The host's hello carries its challenge's nonce, so the transcript binds the proof.
    HandshakeMachine machine(PeerRole::host, localPeerID_, configuration.offers(), attempt.challengeNonce,
                             configuration.expectedPeerID());
    const double timeoutSeconds = std::chrono::duration<double>(attempt.deadline - SteadyClock::now()).count();
    auto driver = V2Handshaker::make(attempt.connection, std::move(machine), generation, timeoutSeconds, queue_,
                                     clock_, configuration.credentialProvider(), configuration.peerCommitStore(),
                                     localCapabilities_, attempt.ticket);
    driver->log = log_;
    driver->onMotionLaneThread = motionLaneThreadHook_;
    attempt.driver = driver;
    Bytes hello = std::move(attempt.hello);
    installHooks(driver);
    // May end the attempt at once (and so remove it): `attempt` is not touched after this.
    driver->start(std::move(hello));
}

void HostLinkListener::dropAttempt(std::uint64_t generation, std::optional<std::string_view> refusal) {
    if (!book_.remove(generation)) return;
    endAttempt(generation, refusal);
    lookUpNextConfiguration();
}

void HostLinkListener::endAttempt(std::uint64_t generation, std::optional<std::string_view> refusal,
                                  bool stopping) {
    const auto found = attempts_.find(generation);
    if (found == attempts_.end()) return;
    Attempt ending = std::move(found->second);
    attempts_.erase(found);
    forgetHelloKeysAfter(ending);
    if (refusal) {
        log_->write("link: handshake refused (" + std::string(*refusal) + ")", "from " + addressText(ending.remote));
    }
    // A lookup under way still reads the configuration, to tell the hello keys.
    if (!ending.lookingUp || stopping) ending.ticket->invalidate();
    if (ending.driver) {
        ending.driver->teardown();
    } else {
        ending.connection->teardown();
    }
}

void HostLinkListener::endAllAttempts() {
    for (std::uint64_t generation : book_.clear()) endAttempt(generation, std::nullopt, true);
    if (deadlineTimer_) deadlineTimer_->cancel();
    deadlineTimer_.reset();
    deadlineTimerDue_.reset();
}

void HostLinkListener::forgetHelloKeysAfter(const Attempt& attempt) {
    if (!attempt.pairs) return;
    // Until the next lookup answers, its answer decides for every hello.
    knownHelloKeys_.reset();
    ++helloKeysEpoch_;
}

bool HostLinkListener::isCandidate(const std::shared_ptr<V2Handshaker>& driver) const {
    if (!driver) return false;
    const auto found = attempts_.find(driver->generation());
    return found != attempts_.end() && found->second.driver == driver;
}

void HostLinkListener::reportPathClosed(const std::shared_ptr<V2Handshaker>& driver) {
    if (auto session = driver->currentSessionID(); session && onReliableInputPathClosed_) {
        onReliableInputPathClosed_(*session);
    }
}

void HostLinkListener::installHooks(const std::shared_ptr<V2Handshaker>& driver) {
    std::weak_ptr<HostLinkListener> weak = weak_from_this();
    std::weak_ptr<V2Handshaker> weakDriver = driver;

    driver->onPeerAnswered = [weak, weakDriver] {
        auto self = weak.lock();
        auto me = weakDriver.lock();
        if (self && me && self->isCandidate(me)) self->book_.peerAnswered(me->generation());
    };
    driver->isCurrent = [weak, weakDriver] {
        auto self = weak.lock();
        auto me = weakDriver.lock();
        return self && me && (me == self->peer_ || self->isCandidate(me));
    };
    driver->onLinkUp = [weak, weakDriver](const LinkSessionContext& context) {
        auto self = weak.lock();
        auto me = weakDriver.lock();
        if (!self || !me || !self->isCandidate(me)) return;
        // No longer an attempt: it becomes the peer.
        self->book_.remove(me->generation());
        const Attempt& attempt = self->attempts_.at(me->generation());
        self->forgetHelloKeysAfter(attempt);
        self->attempts_.erase(me->generation());
        self->lookUpNextConfiguration();
        if (auto old = std::move(self->peer_)) {
            self->log_->write(
                "link: link displaced", "a new " + me->sessionText() + " from " + me->peerText() + " replaced " +
                                            old->sessionText() + " of " + old->peerText());
            self->peer_.reset();
            self->reportPathClosed(old);
            old->teardown();
        }
        self->peer_ = me;
        if (self->onSessionContext_) self->onSessionContext_(context);
        if (self->onLinkStateChange_) self->onLinkStateChange_(true);
    };
    driver->onClose = [weak, weakDriver](LinkFailure failure) {
        auto self = weak.lock();
        auto me = weakDriver.lock();
        if (!self || !me) return;
        if (me == self->peer_) {
            self->log_->write(
                "link: link ended (" + std::string(description(failure)) + ")",
                "the satellite at " + me->peerText() + ", " + me->sessionText() +
                    (me->endDetail().empty() ? std::string() : ": " + me->endDetail()));
            self->reportPathClosed(me);
            self->peer_.reset();
            if (self->onLinkStateChange_) self->onLinkStateChange_(false);
        } else if (self->isCandidate(me)) {
            self->dropAttempt(me->generation(), description(failure));
        }
    };
    driver->onAppPayload = [weak](const Bytes& plaintext, double arrivalAtMs) {
        auto self = weak.lock();
        if (!self || !self->onReport_) return;
        auto payload = LinkAppPayload::decode(plaintext);
        if (!payload) return;
        if (const GazeReport* report = payload->asGaze()) self->onReport_(*report, arrivalAtMs);
    };
    driver->onControlPayload = [weak](const ControlMessage& message, double arrivalAtMs) {
        if (auto self = weak.lock()) {
            LinkEndpointSubmissions::deliverControl(message, arrivalAtMs, self->onControlMessage_,
                                                    self->onReliableInputControl_);
        }
    };
    driver->onMotionLaneStatus = [weak](const MotionLaneStatus& status, double atMs) {
        auto self = weak.lock();
        if (self && self->onMotionLaneStatus_) self->onMotionLaneStatus_(status, atMs);
    };
    driver->onMotionSnapshot = [weak](const ReceivedMotionSnapshot& snapshot, double atMs) {
        auto self = weak.lock();
        if (self && self->onMotionSnapshot_) self->onMotionSnapshot_(snapshot, atMs);
    };
}

void HostLinkListener::sendPing(std::uint64_t id) {
    queue_->async([weak = weak_from_this(), id] {
        auto self = weak.lock();
        if (!self || !self->peer_ || !self->peer_->linked()) return;
        if (auto body = LinkAppPayload::ping(PathPing{id}).encode()) self->peer_->sealAndSend(*body);
    });
}

void HostLinkListener::sendControl(const ControlMessage& message, std::function<void(bool)> completion) {
    submissions_->sendControl(message, std::move(completion));
}

void HostLinkListener::sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion) {
    submissions_->sendReliableInput(item, std::move(completion));
}

void HostLinkListener::setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence,
                                               std::function<void(bool)> completion) {
    submissions_->setMotionAuthorityFence(fence, std::move(completion));
}

void HostLinkListener::sendMotionSnapshot(const MotionSnapshot& snapshot, std::function<void(bool)> completion) {
    submissions_->sendMotionSnapshot(snapshot, std::move(completion));
}

void HostLinkListener::stop(std::function<void()> completion) {
    queue_->async([weak = weak_from_this(), completion = std::move(completion)] {
        if (auto self = weak.lock()) {
            if (self->peer_) self->reportPathClosed(self->peer_);
            self->endAllAttempts();
            if (self->peer_) self->peer_->teardown();
            if (self->listener_) self->listener_->close();
            self->listener_.reset();
            if (self->advertiser_) self->advertiser_->stop();
            self->advertiser_.reset();
            self->peer_.reset();
            self->onReport_ = nullptr;
            self->onLinkStateChange_ = nullptr;
            self->onSessionContext_ = nullptr;
            self->onControlMessage_ = nullptr;
            self->onReliableInputControl_ = nullptr;
            self->onReliableInputPathClosed_ = nullptr;
            self->onMotionLaneStatus_ = nullptr;
            self->onMotionSnapshot_ = nullptr;
            self->onPeerVersionMismatch_ = nullptr;
        }
        if (completion) completion();
    });
}

}  // namespace veltrin

#pragma once

// A host listener and a satellite dialer of the version-2 link on 127.0.0.1, each with
// a credential store that knows the same pre-shared key, and recorders on every handler.

#include <array>
#include <future>
#include <memory>
#include <mutex>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include "FakeCredentialStore.hpp"
#include "InMemoryServiceAdvertiser.hpp"
#include "PeerLink/HelloV2.hpp"
#include "PeerLink/HostLinkListener.hpp"
#include "PeerLink/SatelliteLinkDialer.hpp"
#include "Recorder.hpp"

namespace veltrin::testing {

inline const PeerID kEndpointHostID = *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555");
inline const PeerID kEndpointSatelliteID = *PeerID::fromUuidString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
inline const Bytes kEndpointPsk = Bytes(32, 0x5c);
inline const CredentialOffer kEndpointOffer = CredentialOffer::stored(CredentialOffer::credentialTag(kEndpointPsk));

// The fake store, safe to call from several credential threads at once.
class LockedCredentialStore : public HandshakeCredentialProvider, public PeerCommitStore {
public:
    explicit LockedCredentialStore(Bytes psk = kEndpointPsk, std::string credentialID = "credential")
        : psk_(psk) {
        store_.add(kEndpointOffer, std::move(psk), std::move(credentialID));
    }
    // The key it answers for the endpoints' offer (another one than the pair's makes a stranger
    // that claims the pair's offer).
    const Bytes& psk() const { return psk_; }
    void prepareCredential(const CredentialRequest& request,
                           HandshakeCredentialProvider::Completion completion) override {
        std::unique_lock lock(mutex_);
        store_.prepareCredential(request, [&](auto result) {
            lock.unlock();
            completion(std::move(result));
        });
    }
    void commit(const AuthenticatedPeerCommit& commit, PeerCommitStore::Completion completion) override {
        std::unique_lock lock(mutex_);
        store_.commit(commit, [&](bool ok) {
            lock.unlock();
            completion(ok);
        });
    }

private:
    Bytes psk_;
    std::mutex mutex_;
    FakeCredentialStore store_;
};

// A credential provider that never answers on its own: the test answers (or not).
class HeldCredentialProvider : public HandshakeCredentialProvider {
public:
    void prepareCredential(const CredentialRequest&, Completion completion) override {
        held.add(std::move(completion));
    }
    Recorder<Completion> held;
};

// Configurations handed out only when the test releases them, in arrival order.
struct HeldConfigurations {
    Recorder<HandshakeAttemptConfigurationProvider::Completion> waiting;

    HandshakeAttemptConfigurationProvider provider() {
        return HandshakeAttemptConfigurationProvider(
            [this](std::shared_ptr<HandshakeAttemptTicket>, HandshakeAttemptConfigurationProvider::Completion done) {
                waiting.add(std::move(done));
            });
    }
};

// A frame body with its 4-byte length in front.
inline Bytes lengthPrefixedFrame(const Bytes& body) {
    Bytes frame{static_cast<std::uint8_t>(body.size() >> 24), static_cast<std::uint8_t>(body.size() >> 16),
                static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Reads one length-prefixed frame; nothing when the connection ends first.
inline std::optional<Bytes> readFrame(asio::ip::tcp::socket& socket) {
    std::array<std::uint8_t, 4> header{};
    std::error_code error;
    asio::read(socket, asio::buffer(header), error);
    if (error) return std::nullopt;
    Bytes body((std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) |
               header[3]);
    asio::read(socket, asio::buffer(body), error);
    if (error) return std::nullopt;
    return body;
}

// A satellite's hello as one length-prefixed frame, as anyone can write it without a key.
inline Bytes satelliteHelloFrame(const PeerID& peerID = kEndpointSatelliteID,
                                 std::uint16_t version = HelloV2::currentVersion) {
    const HelloV2 hello{version, PeerRole::satellite, peerID, Bytes(HelloV2::nonceSize, 0x42), {kEndpointOffer}};
    return lengthPrefixedFrame(hello.encoded());
}

// The hello key of the endpoints' pair key.
inline std::vector<HelloProofKey> endpointHelloKeys() { return {HelloProofKey::of(kEndpointPsk)}; }

inline HandshakeAttemptConfiguration endpointConfiguration(std::shared_ptr<LockedCredentialStore> store,
                                                           std::optional<PeerID> expectedPeer = std::nullopt) {
    // The hello key of the store's own key, named by the endpoints' offer.
    HelloProofKey helloKey = HelloProofKey::of(store->psk());
    helloKey.offer = kEndpointOffer;
    return HandshakeAttemptConfiguration({kEndpointOffer}, std::move(expectedPeer), store, store, {std::move(helloKey)});
}

struct HostEndpoint {
    ManualMilliseconds clock{5000};
    std::shared_ptr<AdvertisedServices> advertised = std::make_shared<AdvertisedServices>();
    std::shared_ptr<LockedCredentialStore> store = std::make_shared<LockedCredentialStore>();
    Recorder<std::pair<GazeReport, double>> reports;
    Recorder<bool> linkStates;
    Recorder<LinkSessionContext> contexts;
    Recorder<std::pair<ControlMessage, double>> controls;
    Recorder<std::pair<ReliableInputControl, double>> reliable;
    Recorder<SessionID> pathsClosed;
    Recorder<MotionLaneStatus> motionStatuses;
    Recorder<std::optional<PeerID>> versionMismatches;
    // The endpoint's diagnostic lines, on a log of its own (no other test holds a cause back).
    Recorder<std::string> logLines;
    // Every handler event in order, as text ("link up", "path closed", ...).
    Recorder<std::string> order;
    std::shared_ptr<HostLinkListener> listener;
    std::uint16_t port = 0;

    explicit HostEndpoint(std::optional<HandshakeAttemptConfigurationProvider> provider = std::nullopt,
                          std::chrono::nanoseconds attemptDuration = HostLinkListener::attemptTimeout,
                          HostLinkListener::OnLinkPrefixReading onLinkPrefixes = {}) {
        listener = HostLinkListener::make(kEndpointHostID,
                                          provider.value_or(HandshakeAttemptConfigurationProvider::fixed(
                                              endpointConfiguration(store))),
                                          clock.clock(), LinkCapabilities::supportedMask,
                                          InMemoryServiceAdvertiser::factory(advertised), attemptDuration,
                                          std::move(onLinkPrefixes));
        listener->setOnReport([this](const GazeReport& r, double at) { reports.add({r, at}); });
        listener->setOnLinkStateChange([this](bool up) {
            order.add(up ? "link up" : "link down");
            linkStates.add(up);
        });
        listener->setOnSessionContext([this](const LinkSessionContext& c) {
            order.add("session context");
            contexts.add(c);
        });
        listener->setOnControlMessage([this](const ControlMessage& m, double at) { controls.add({m, at}); });
        listener->setOnReliableInputControl([this](const ReliableInputControl& i, double at) { reliable.add({i, at}); });
        listener->setOnReliableInputPathClosed([this](const SessionID& s) {
            order.add("path closed");
            pathsClosed.add(s);
        });
        listener->setOnMotionLaneStatus([this](const MotionLaneStatus& s, double) { motionStatuses.add(s); });
        listener->setOnPeerVersionMismatch([this](const std::optional<PeerID>& p) { versionMismatches.add(p); });
        listener->setLog(std::make_shared<RateLimitedLog>([this](std::string_view line) { logLines.add(std::string(line)); }));
        if (auto started = listener->start(std::nullopt, "Mesa de trabajo")) port = *started;
    }
    ~HostEndpoint() { stop(); }

    void stop() {
        if (!listener) return;
        std::promise<void> stopped;
        listener->stop([&] { stopped.set_value(); });
        stopped.get_future().wait();
        listener.reset();
    }
};

struct SatelliteEndpoint {
    ManualMilliseconds clock{100000};
    std::shared_ptr<LockedCredentialStore> store;
    Recorder<bool> linkStates;
    Recorder<LinkSessionContext> contexts;
    Recorder<std::pair<ControlMessage, double>> controls;
    Recorder<std::pair<ReliableInputControl, double>> reliable;
    Recorder<SessionID> pathsClosed;
    Recorder<TransportConnectivityEvent> connectivity;
    Recorder<MotionLaneStatus> motionStatuses;
    Recorder<ReceivedMotionSnapshot> snapshots;
    Recorder<std::optional<PeerID>> versionMismatches;
    // Each report that the host closed right after the hello without a frame, twice in a row.
    Recorder<bool> silentHosts;
    Recorder<std::string> logLines;
    Recorder<std::string> order;
    std::shared_ptr<SatelliteLinkDialer> dialer;

    explicit SatelliteEndpoint(std::optional<HandshakeAttemptConfigurationProvider> provider = std::nullopt,
                               std::chrono::nanoseconds attemptDuration = SatelliteLinkDialer::attemptTimeout,
                               Bytes psk = kEndpointPsk)
        : store(std::make_shared<LockedCredentialStore>(std::move(psk), "satellite-credential")) {
        dialer = SatelliteLinkDialer::make(
            kEndpointSatelliteID,
            provider.value_or(HandshakeAttemptConfigurationProvider::fixed(endpointConfiguration(store))),
            clock.clock(), LinkCapabilities::supportedMask, attemptDuration);
        dialer->setOnLinkStateChange([this](bool up) {
            order.add(up ? "link up" : "link down");
            linkStates.add(up);
        });
        dialer->setOnSessionContext([this](const LinkSessionContext& c) {
            order.add("session context");
            contexts.add(c);
        });
        dialer->setOnControlMessage([this](const ControlMessage& m, double at) { controls.add({m, at}); });
        dialer->setOnReliableInputControl([this](const ReliableInputControl& i, double at) { reliable.add({i, at}); });
        dialer->setOnReliableInputPathClosed([this](const SessionID& s) {
            order.add("path closed");
            pathsClosed.add(s);
        });
        dialer->setOnConnectivityEvent([this](const TransportConnectivityEvent& e) {
            order.add("connectivity");
            connectivity.add(e);
        });
        dialer->setOnMotionLaneStatus([this](const MotionLaneStatus& s, double) { motionStatuses.add(s); });
        dialer->setOnMotionSnapshot([this](const ReceivedMotionSnapshot& s, double) { snapshots.add(s); });
        dialer->setOnPeerVersionMismatch([this](const std::optional<PeerID>& p) { versionMismatches.add(p); });
        dialer->setOnHostSilentAfterHello([this] { silentHosts.add(true); });
        dialer->setLog(std::make_shared<RateLimitedLog>([this](std::string_view line) { logLines.add(std::string(line)); }));
    }
    ~SatelliteEndpoint() { disconnect(); }

    void disconnect() {
        if (!dialer) return;
        std::promise<void> done;
        dialer->disconnect([&] { done.set_value(); });
        done.get_future().wait();
        dialer.reset();
    }

    bool enqueue(const GazeReport& report, std::optional<double> ageMeasuredAtMs = std::nullopt) {
        std::promise<bool> result;
        dialer->enqueue(report, 1000, ageMeasuredAtMs, [&](bool sent) { result.set_value(sent); });
        return result.get_future().get();
    }
};

// Waits for a Boolean completion.
struct Completion {
    std::promise<bool> promise;
    std::future<bool> future = promise.get_future();
    std::function<void(bool)> callback() {
        auto shared = std::make_shared<std::promise<bool>>(std::move(promise));
        return [shared](bool value) { shared->set_value(value); };
    }
    bool get() { return future.get(); }
};

}  // namespace veltrin::testing

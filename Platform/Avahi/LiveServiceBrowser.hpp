#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "PeerLink/DnsSdBrowser.hpp"
#include "PeerLink/ServiceBrowsing.hpp"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
struct AvahiTimeout;

namespace veltrin {

// DNS-SD browsing through the Avahi daemon (over the system D-Bus). Avahi runs its
// own thread; every handler is called there.
//
// Avahi reports a service once per interface and protocol; each sighting is resolved
// (address, port, TXT) by a resolver of its own that keeps watching it, and the result
// set handed on holds one representative per name (representativeResults). A
// sighting that resolves to something unusable is left out; one whose resolution fails
// (its host not answering for a moment) is left out and resolved again after a pause that
// doubles from `firstResolveRetry` to `longestResolveRetry`, at most `maximumResolveRetries`
// times in a row, while the sighting lasts.
//
// States: `ready` once the daemon accepted the browse; `failed` with the Avahi code
// (avahiBrowserError) when the daemon is missing (AVAHI_ERR_NO_DAEMON, at once, no
// waiting), goes away (AVAHI_ERR_DISCONNECTED) or refuses the browse. No retry.
class LiveServiceBrowser final : public ServiceBrowsing {
public:
    static constexpr std::chrono::milliseconds firstResolveRetry{1000};
    static constexpr std::chrono::milliseconds longestResolveRetry{30000};
    static constexpr int maximumResolveRetries = 8;

    LiveServiceBrowser() = default;
    ~LiveServiceBrowser() override;
    LiveServiceBrowser(const LiveServiceBrowser&) = delete;
    LiveServiceBrowser& operator=(const LiveServiceBrowser&) = delete;

    void start(const std::string& serviceType, Handlers handlers) override;
    void cancel() override;

    // Everything below runs on Avahi's thread (or before it started).
    struct Sighting {
        AvahiServiceResolver* resolver = nullptr;
        std::optional<ServiceBrowseResult> result;
        int failedResolves = 0;  // in a row
        AvahiTimeout* retry = nullptr;
    };
    // interface, protocol, name, type, domain
    using SightingKey = std::tuple<int, int, std::string, std::string, std::string>;

    void clientChanged(AvahiClient* client, int state);
    void browseEvent(AvahiServiceBrowser* browser, const SightingKey& key, int event);
    void resolved(AvahiServiceResolver* resolver, std::optional<ServiceBrowseResult> result);
    void resolveFailed(AvahiServiceResolver* resolver);
    void retryFired(AvahiTimeout* timeout);

private:
    void report(const ServiceBrowserState& state);
    void publishResults();
    AvahiServiceResolver* resolve(AvahiClient* client, const SightingKey& key);
    void stopRetry(Sighting& sighting);

    std::string serviceType_;
    Handlers handlers_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    bool threadRunning_ = false;
    bool failed_ = false;
    std::map<SightingKey, Sighting> sightings_;
};

// The runtime's browser: a DnsSdBrowser over Avahi.
std::shared_ptr<DnsSdBrowser> makeLiveDnsSdBrowser();

}  // namespace veltrin

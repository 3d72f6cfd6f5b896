#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "PeerLink/BonjourBrowser.hpp"
#include "PeerLink/ServiceBrowsing.hpp"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

namespace veltrin {

// DNS-SD browsing through the Avahi daemon (over the system D-Bus). Avahi runs its
// own thread; every handler is called there.
//
// Avahi reports a service once per interface and protocol; each sighting is resolved
// (address, port, TXT) by a resolver of its own that keeps watching it, and the result
// set handed on holds one representative per name (representativeResults). A
// sighting that does not resolve, or resolves to something unusable, is left out.
//
// States: `ready` once the daemon accepted the browse; `failed` with the Avahi code
// (avahiBrowserError) when the daemon is missing (AVAHI_ERR_NO_DAEMON, at once, no
// waiting), goes away (AVAHI_ERR_DISCONNECTED) or refuses the browse. No retry.
class LiveServiceBrowser final : public ServiceBrowsing {
public:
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
    };
    // interface, protocol, name, type, domain
    using SightingKey = std::tuple<int, int, std::string, std::string, std::string>;

    void clientChanged(AvahiClient* client, int state);
    void browseEvent(AvahiServiceBrowser* browser, const SightingKey& key, int event);
    void resolved(AvahiServiceResolver* resolver, std::optional<ServiceBrowseResult> result);
    void resolveFailed(AvahiServiceResolver* resolver);

private:
    void report(const ServiceBrowserState& state);
    void publishResults();

    std::string serviceType_;
    Handlers handlers_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    bool threadRunning_ = false;
    bool failed_ = false;
    std::map<SightingKey, Sighting> sightings_;
};

// The runtime's browser: a BonjourBrowser over Avahi.
std::shared_ptr<BonjourBrowser> makeLiveBonjourBrowser();

}  // namespace veltrin

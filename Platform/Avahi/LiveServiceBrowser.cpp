#include "Platform/Avahi/LiveServiceBrowser.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "Platform/Avahi/AvahiError.hpp"

namespace veltrin {
namespace {

std::string text(const char* value) { return value ? std::string(value) : std::string(); }

std::vector<std::string> txtEntries(AvahiStringList* list) {
    std::vector<std::string> entries;
    for (auto* item = list; item; item = avahi_string_list_get_next(item)) {
        const auto* bytes = reinterpret_cast<const char*>(avahi_string_list_get_text(item));
        entries.emplace_back(bytes, avahi_string_list_get_size(item));
    }
    return entries;
}

void onClient(AvahiClient* client, AvahiClientState state, void* context) {
    static_cast<LiveServiceBrowser*>(context)->clientChanged(client, state);
}

void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
              const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
    static_cast<LiveServiceBrowser*>(context)->browseEvent(
        browser, {interface, protocol, text(name), text(type), text(domain)}, event);
}

void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
               const char* name, const char* type, const char* domain, const char* hostName, const AvahiAddress* address,
               std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<LiveServiceBrowser*>(context);
    if (event != AVAHI_RESOLVER_FOUND || !address) {
        self->resolveFailed(resolver);
        return;
    }
    char addressText[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(addressText, sizeof addressText, address);
    ResolvedServiceRecord record;
    record.interfaceIndex = interface;
    record.family = address->proto == AVAHI_PROTO_INET6 ? ServiceAddressFamily::ipv6 : ServiceAddressFamily::ipv4;
    record.name = text(name);
    record.type = text(type);
    record.domain = text(domain);
    record.hostName = text(hostName);
    record.address = addressText;
    record.port = port;
    record.txtEntries = txtEntries(txt);
    self->resolved(resolver, serviceBrowseResult(record));
}

void onRetry(AvahiTimeout* timeout, void* context) { static_cast<LiveServiceBrowser*>(context)->retryFired(timeout); }

}  // namespace

LiveServiceBrowser::~LiveServiceBrowser() { cancel(); }

void LiveServiceBrowser::start(const std::string& serviceType, Handlers handlers) {
    if (poll_) return;
    serviceType_ = serviceType;
    handlers_ = std::move(handlers);
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
        report({ServiceBrowserState::Failed{avahiBrowserError(AVAHI_ERR_NO_MEMORY)}});
        return;
    }
    // Without AVAHI_CLIENT_NO_FAIL a missing daemon fails here and now instead of
    // waiting for one to appear. The client's first state change (and so the browser)
    // happens inside avahi_client_new.
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), onClient, this, &error);
    if (!client_) {
        report({ServiceBrowserState::Failed{avahiBrowserError(error)}});
        return;
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
        report({ServiceBrowserState::Failed{avahiBrowserError(AVAHI_ERR_OS)}});
        return;
    }
    threadRunning_ = true;
}

void LiveServiceBrowser::cancel() {
    if (poll_ && threadRunning_) avahi_threaded_poll_stop(poll_);
    threadRunning_ = false;
    for (auto& [key, sighting] : sightings_) stopRetry(sighting);
    // Freeing the client frees its browser and resolvers.
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    browser_ = nullptr;
    sightings_.clear();
    if (poll_) avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    handlers_ = {};
}

void LiveServiceBrowser::clientChanged(AvahiClient* client, int state) {
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // The daemon is there (its own host name may still be settling): browse.
            if (browser_ || failed_) return;
            browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType_.c_str(),
                                                 nullptr, AvahiLookupFlags(0), onBrowse, this);
            if (!browser_) {
                failed_ = true;
                report({ServiceBrowserState::Failed{avahiBrowserError(avahi_client_errno(client))}});
                return;
            }
            report({ServiceBrowserState::Ready{}});
            return;
        case AVAHI_CLIENT_FAILURE:
            if (failed_) return;
            failed_ = true;
            report({ServiceBrowserState::Failed{avahiBrowserError(avahi_client_errno(client))}});
            return;
        default:
            return;
    }
}

void LiveServiceBrowser::browseEvent(AvahiServiceBrowser* browser, const SightingKey& key, int event) {
    switch (event) {
        case AVAHI_BROWSER_NEW: {
            if (sightings_.contains(key)) return;
            Sighting sighting;
            sighting.resolver = resolve(avahi_service_browser_get_client(browser), key);
            sightings_.emplace(key, std::move(sighting));
            return;
        }
        case AVAHI_BROWSER_REMOVE: {
            auto found = sightings_.find(key);
            if (found == sightings_.end()) return;
            if (found->second.resolver) avahi_service_resolver_free(found->second.resolver);
            stopRetry(found->second);
            sightings_.erase(found);
            publishResults();
            return;
        }
        case AVAHI_BROWSER_FAILURE:
            if (failed_) return;
            failed_ = true;
            report({ServiceBrowserState::Failed{avahiBrowserError(avahi_client_errno(avahi_service_browser_get_client(browser)))}});
            return;
        default:
            return;
    }
}

void LiveServiceBrowser::resolved(AvahiServiceResolver* resolver, std::optional<ServiceBrowseResult> result) {
    for (auto& [key, sighting] : sightings_) {
        if (sighting.resolver != resolver) continue;
        sighting.result = std::move(result);
        sighting.failedResolves = 0;
        publishResults();
        return;
    }
}

void LiveServiceBrowser::resolveFailed(AvahiServiceResolver* resolver) {
    for (auto& [key, sighting] : sightings_) {
        if (sighting.resolver != resolver) continue;
        sighting.resolver = nullptr;
        sighting.result.reset();
        // The host may be out of reach for a moment: look again later, less and less often.
        if (sighting.failedResolves < maximumResolveRetries && poll_) {
            const auto delay = std::min(firstResolveRetry * (1 << sighting.failedResolves), longestResolveRetry);
            ++sighting.failedResolves;
            timeval due{};
            avahi_elapse_time(&due, static_cast<unsigned>(delay.count()), 0);
            const AvahiPoll* api = avahi_threaded_poll_get(poll_);
            stopRetry(sighting);
            sighting.retry = api->timeout_new(api, &due, onRetry, this);
        }
        publishResults();
        break;
    }
    avahi_service_resolver_free(resolver);
}

void LiveServiceBrowser::retryFired(AvahiTimeout* timeout) {
    for (auto& [key, sighting] : sightings_) {
        if (sighting.retry != timeout) continue;
        stopRetry(sighting);
        if (!sighting.resolver && client_) sighting.resolver = resolve(client_, key);
        return;
    }
}

AvahiServiceResolver* LiveServiceBrowser::resolve(AvahiClient* client, const SightingKey& key) {
    const auto& [interface, protocol, name, type, domain] = key;
    // The address is looked up over the protocol the service was seen on.
    return avahi_service_resolver_new(client, interface, protocol, name.c_str(), type.c_str(), domain.c_str(), protocol,
                                      AvahiLookupFlags(0), onResolve, this);
}

void LiveServiceBrowser::stopRetry(Sighting& sighting) {
    if (!sighting.retry || !poll_) return;
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    api->timeout_free(std::exchange(sighting.retry, nullptr));
}

void LiveServiceBrowser::report(const ServiceBrowserState& state) {
    if (handlers_.onState) handlers_.onState(state);
}

void LiveServiceBrowser::publishResults() {
    std::vector<ServiceBrowseResult> results;
    for (const auto& [key, sighting] : sightings_) {
        if (sighting.result) results.push_back(*sighting.result);
    }
    if (handlers_.onResults) handlers_.onResults(representativeResults(std::move(results)));
}

std::shared_ptr<DnsSdBrowser> makeLiveDnsSdBrowser() {
    return DnsSdBrowser::make([] { return std::make_unique<LiveServiceBrowser>(); });
}

}  // namespace veltrin

#include "Platform/Avahi/LiveServiceAdvertiser.hpp"

#include <algorithm>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include "Platform/Avahi/AvahiError.hpp"
#include "Toolkit/Utf8.hpp"

namespace veltrin {
namespace {

// Enough alternative names for any real network; a bound so a daemon that keeps
// refusing cannot spin us.
constexpr int maxNameAttempts = 100;
// The longest entry a TXT record can hold.
constexpr std::size_t maxTXTEntryBytes = 255;

void onClient(AvahiClient* client, AvahiClientState state, void* context) {
    static_cast<LiveServiceAdvertiser*>(context)->clientChanged(client, state);
}

void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    static_cast<LiveServiceAdvertiser*>(context)->groupChanged(group, state);
}

bool isPublishableTXT(const TXTRecordDictionary& txt) {
    return std::ranges::all_of(txt, [](const auto& entry) {
        const auto& [key, value] = entry;
        const bool keyOK = !key.empty() && std::ranges::all_of(key, [](char c) { return c >= 0x20 && c <= 0x7E && c != '='; });
        return keyOK && key.size() + 1 + value.size() <= maxTXTEntryBytes;
    });
}

std::unexpected<DnsSdBrowserError> failure(int avahiCode) { return std::unexpected(avahiBrowserError(avahiCode)); }

}  // namespace

LiveServiceAdvertiser::~LiveServiceAdvertiser() { stop(); }

std::expected<void, DnsSdBrowserError> LiveServiceAdvertiser::start(const DnsSdServiceDescription& service,
                                                                      std::uint16_t port) {
    if (started_) return failure(AVAHI_ERR_BAD_STATE);
    if (!isValidUtf8(service.name) || !avahi_is_valid_service_name(service.name.c_str())) {
        return failure(AVAHI_ERR_INVALID_SERVICE_NAME);
    }
    if (!avahi_is_valid_service_type_strict(service.type.c_str())) return failure(AVAHI_ERR_INVALID_SERVICE_TYPE);
    if (service.domain && !avahi_is_valid_domain_name(service.domain->c_str())) {
        return failure(AVAHI_ERR_INVALID_DOMAIN_NAME);
    }
    if (port == 0) return failure(AVAHI_ERR_INVALID_PORT);
    if (!isPublishableTXT(service.txtRecord)) return failure(AVAHI_ERR_INVALID_RECORD);
    started_ = true;
    service_ = service;
    port_ = port;

    poll_ = avahi_threaded_poll_new();
    if (!poll_) return failure(AVAHI_ERR_NO_MEMORY);
    // NO_FAIL lets the client outlive a daemon restart; a daemon missing right now
    // still fails the start. The first state change (and so the first publication)
    // happens inside avahi_client_new, before Avahi's thread runs.
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, onClient, this, &error);
    if (!client_) {
        stop();
        return failure(error);
    }
    if (avahi_client_get_state(client_) == AVAHI_CLIENT_CONNECTING) {
        stop();
        return failure(AVAHI_ERR_NO_DAEMON);
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
        stop();
        return failure(AVAHI_ERR_OS);
    }
    threadRunning_ = true;
    return {};
}

std::optional<std::string> LiveServiceAdvertiser::publishedName() const {
    std::lock_guard lock(mutex_);
    return publishedName_;
}

void LiveServiceAdvertiser::stop() {
    if (poll_ && threadRunning_) avahi_threaded_poll_stop(poll_);
    threadRunning_ = false;
    // Freeing the client withdraws and frees its entry group.
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    group_ = nullptr;
    if (poll_) avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    setPublished(std::nullopt);
}

void LiveServiceAdvertiser::clientChanged(AvahiClient* client, int state) {
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            publish(client);
            return;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being (re)established: withdraw until the daemon runs again.
            if (group_) avahi_entry_group_reset(group_);
            setPublished(std::nullopt);
            return;
        case AVAHI_CLIENT_FAILURE: {
            setPublished(std::nullopt);
            if (avahi_client_errno(client) != AVAHI_ERR_DISCONNECTED) return;
            // The daemon went away: start over with a client that waits for it.
            group_ = nullptr;
            avahi_client_free(client);
            client_ = nullptr;
            int error = 0;
            client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, onClient, this, &error);
            return;
        }
        default:
            return;
    }
}

void LiveServiceAdvertiser::groupChanged(AvahiEntryGroup* group, int state) {
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            setPublished(service_.name);
            return;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Someone else holds the name: the entries are withdrawn; publish again
            // under the next alternative name.
            setPublished(std::nullopt);
            takeAlternativeName();
            avahi_entry_group_reset(group);
            publish(avahi_entry_group_get_client(group));
            return;
        case AVAHI_ENTRY_GROUP_FAILURE:
            setPublished(std::nullopt);
            return;
        default:
            return;
    }
}

void LiveServiceAdvertiser::publish(AvahiClient* client) {
    if (!group_) {
        group_ = avahi_entry_group_new(client, onGroup, this);
        if (!group_) return;
    }
    if (!avahi_entry_group_is_empty(group_)) return;
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : service_.txtRecord) {
            txt = avahi_string_list_add_pair_arbitrary(txt, key.c_str(), reinterpret_cast<const std::uint8_t*>(value.data()),
                                                       value.size());
        }
        const int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), service_.name.c_str(),
            service_.type.c_str(), service_.domain ? service_.domain->c_str() : nullptr, nullptr, port_, txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) {
            takeAlternativeName();
            avahi_entry_group_reset(group_);
            continue;
        }
        if (result < 0) return;
        avahi_entry_group_commit(group_);
        return;
    }
}

void LiveServiceAdvertiser::takeAlternativeName() {
    char* alternative = avahi_alternative_service_name(service_.name.c_str());
    if (!alternative) return;
    service_.name = alternative;
    avahi_free(alternative);
}

void LiveServiceAdvertiser::setPublished(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    publishedName_ = std::move(name);
}

}  // namespace veltrin

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "PeerLink/ServiceAdvertising.hpp"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace veltrin {

// Publishes one service through the Avahi daemon (an entry group on the system D-Bus),
// on every interface and protocol, in the default domain, with the local host name.
//
// - A name already taken (by this host or another) moves to Avahi's alternative name
//   ("name #2", "name #3", …) and is published again.
// - When the host name itself changes or collides, the group is withdrawn and published
//   again once the daemon runs.
// - When the daemon goes away the client reconnects as soon as it is back and publishes
//   again; a daemon missing at start is a failure of start itself.
class LiveServiceAdvertiser final : public ServiceAdvertising {
public:
    LiveServiceAdvertiser() = default;
    ~LiveServiceAdvertiser() override;
    LiveServiceAdvertiser(const LiveServiceAdvertiser&) = delete;
    LiveServiceAdvertiser& operator=(const LiveServiceAdvertiser&) = delete;

    // Fails with avahiBrowserError of AVAHI_ERR_INVALID_SERVICE_NAME (or _TYPE, _DOMAIN,
    // _PORT, _RECORD for the TXT record) for a service that cannot be published,
    // AVAHI_ERR_NO_DAEMON when no daemon answers, AVAHI_ERR_BAD_STATE when started before.
    std::expected<void, DnsSdBrowserError> start(const DnsSdServiceDescription& service,
                                                   std::uint16_t port) override;
    std::optional<std::string> publishedName() const override;
    // Must not be called from Avahi's thread.
    void stop() override;

    // On Avahi's thread.
    void clientChanged(AvahiClient* client, int state);
    void groupChanged(AvahiEntryGroup* group, int state);

private:
    void publish(AvahiClient* client);
    void takeAlternativeName();
    void setPublished(std::optional<std::string> name);

    DnsSdServiceDescription service_;
    std::uint16_t port_ = 0;
    bool started_ = false;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    bool threadRunning_ = false;

    mutable std::mutex mutex_;
    std::optional<std::string> publishedName_;
};

}  // namespace veltrin

#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "PeerLink/PeerID.hpp"

namespace veltrin {

// A TXT record read as key/value text: one value per key.
using TXTRecordDictionary = std::map<std::string, std::string>;

// What the host's listener publishes: instance name, service type, domain (none:
// the default local domain) and TXT record.
struct DnsSdServiceDescription {
    std::string name;
    std::string type;
    std::optional<std::string> domain;
    TXTRecordDictionary txtRecord;

    bool operator==(const DnsSdServiceDescription&) const = default;
};

// The service type and TXT record both sides of discovery share.
struct DnsSdAdvertisement {
    DnsSdAdvertisement() = delete;

    static constexpr std::string_view serviceType = "_veltrin-rovori._tcp";
    static constexpr std::string_view peerIDKey = "peerID";

    // {"peerID": the identity's text}.
    static TXTRecordDictionary txtRecordDictionary(const PeerID& peerID);

    // The "peerID" entry (key matched without regard to case, as DNS-SD keys are)
    // read as a PeerID in canonical lower case; nothing when missing or not a UUID.
    // Only a hint: the handshake authenticates the real identity.
    static std::optional<PeerID> hintedPeerID(const TXTRecordDictionary& txt);

    // The listener's service: that instance name, our type, the default domain and
    // a TXT record whose single entry is "peerID".
    static DnsSdServiceDescription service(std::string name, const PeerID& peerID);

    // Reads the entries of a received TXT record ("key=value" or a bare "key", as
    // raw bytes from any host on the network). Empty keys, keys that are not
    // printable ASCII, values that are not UTF-8 and every repeat of a key already
    // seen (keys compare without regard to case) are ignored.
    static TXTRecordDictionary txtRecordDictionary(std::span<const std::string> entries);
};

}  // namespace veltrin

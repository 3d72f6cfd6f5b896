#include "PeerLink/DnsSdAdvertisement.hpp"

#include <algorithm>
#include <set>

#include "Toolkit/Utf8.hpp"

namespace veltrin {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool isValidKey(std::string_view key) {
    return !key.empty() && std::ranges::all_of(key, [](char c) { return c >= 0x20 && c <= 0x7E && c != '='; });
}

}  // namespace

TXTRecordDictionary DnsSdAdvertisement::txtRecordDictionary(const PeerID& peerID) {
    return {{std::string(peerIDKey), peerID.value()}};
}

std::optional<PeerID> DnsSdAdvertisement::hintedPeerID(const TXTRecordDictionary& txt) {
    auto exact = txt.find(std::string(peerIDKey));
    if (exact != txt.end()) return PeerID::fromUuidString(exact->second);
    for (const auto& [key, value] : txt) {
        if (equalIgnoringAsciiCase(key, peerIDKey)) return PeerID::fromUuidString(value);
    }
    return std::nullopt;
}

DnsSdServiceDescription DnsSdAdvertisement::service(std::string name, const PeerID& peerID) {
    return {std::move(name), std::string(serviceType), std::nullopt, txtRecordDictionary(peerID)};
}

TXTRecordDictionary DnsSdAdvertisement::txtRecordDictionary(std::span<const std::string> entries) {
    TXTRecordDictionary dictionary;
    std::set<std::string> seenKeys;  // lower case
    for (std::string_view entry : entries) {
        const auto separator = entry.find('=');
        const std::string_view key = entry.substr(0, separator);
        if (!isValidKey(key)) continue;
        std::string folded(key);
        std::ranges::transform(folded, folded.begin(), lowerAscii);
        // Only the first occurrence of a key counts, even when its value is unusable.
        if (!seenKeys.insert(std::move(folded)).second) continue;
        const std::string_view value = separator == std::string_view::npos ? std::string_view{} : entry.substr(separator + 1);
        if (!isValidUtf8(value)) continue;
        dictionary.emplace(key, value);
    }
    return dictionary;
}

}  // namespace veltrin

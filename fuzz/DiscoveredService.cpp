// A resolved DNS-SD service as any host on the network could shape it: the TXT
// record (in its wire form, length-prefixed entries) and the resolver's text fields.
// Never crashes; whatever is accepted is UTF-8 text, a hint is a canonical PeerID,
// and the browser's table keeps one entry per name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "PeerLink/DnsSdAdvertisement.hpp"
#include "PeerLink/DnsSdBrowser.hpp"
#include "PeerLink/DnsSdBrowserCore.hpp"
#include "PeerLink/ServiceBrowsing.hpp"
#include "Toolkit/Utf8.hpp"

using namespace veltrin;

namespace {

std::vector<std::string> txtEntries(std::string_view rdata) {
    std::vector<std::string> entries;
    while (!rdata.empty()) {
        std::size_t length = static_cast<std::uint8_t>(rdata[0]);
        rdata.remove_prefix(1);
        length = std::min(length, rdata.size());
        entries.emplace_back(rdata.substr(0, length));
        rdata.remove_prefix(length);
    }
    return entries;
}

std::string_view nextField(std::string_view& rest) {
    auto end = rest.find('\n');
    auto field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);

    ResolvedServiceRecord record;
    record.interfaceIndex = static_cast<std::int8_t>(data[0]);
    record.family = (data[1] & 1) ? ServiceAddressFamily::ipv6 : ServiceAddressFamily::ipv4;
    record.port = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    record.name = nextField(rest);
    record.type = nextField(rest);
    record.domain = nextField(rest);
    record.hostName = nextField(rest);
    record.address = nextField(rest);
    record.txtEntries = txtEntries(rest);

    auto txt = DnsSdAdvertisement::txtRecordDictionary(record.txtEntries);
    for (const auto& [key, value] : txt) {
        if (key.empty() || !isValidUtf8(value)) std::abort();
    }
    if (auto hint = DnsSdAdvertisement::hintedPeerID(txt)) {
        if (PeerID::fromUuidString(hint->value()) != hint || hint->value().size() != 36) std::abort();
    }

    auto result = serviceBrowseResult(record);
    if (!result) return 0;
    if (!isValidUtf8(result->endpoint.name) || result->endpoint.name.empty()) std::abort();

    // The same service seen on a second interface and family: still one entry.
    auto twin = *result;
    twin.endpoint.interfaceIndex += 1;
    twin.endpoint.family = ServiceAddressFamily::ipv6;
    auto chosen = representativeResults({twin, *result});
    if (chosen.size() != 1 || chosen[0] != *result) std::abort();

    DnsSdBrowserCore core;
    DnsSdBrowser::reconcile(core, chosen);
    DnsSdBrowser::reconcile(core, chosen);
    auto peers = core.currentPeers();
    if (peers.size() != 1 || peers[0].displayName != record.name) std::abort();
    DnsSdBrowser::reconcile(core, {});
    if (!core.currentPeers().empty()) std::abort();
    return 0;
}

#include "PeerLink/ServiceBrowsing.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include <arpa/inet.h>

#include "Toolkit/Utf8.hpp"

namespace veltrin {
namespace {

// The longest DNS label, and so the longest instance name.
constexpr std::size_t maxInstanceNameBytes = 63;

bool isUsableText(const std::string& text) { return !text.empty() && isValidUtf8(text); }

bool isNumericAddress(const std::string& text, ServiceAddressFamily family) {
    if (text.find('\0') != std::string::npos) return false;
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(family == ServiceAddressFamily::ipv4 ? AF_INET : AF_INET6, text.c_str(), buffer) == 1;
}

// Orders results of one name: lower interface index, then IPv4 before IPv6, then the rest.
auto preferenceKey(const ServiceBrowseResult& result) {
    const auto& e = result.endpoint;
    return std::tie(e.interfaceIndex, e.family, e.address, e.port, e.hostName, e.type, e.domain, result.txtEntries);
}

}  // namespace

std::optional<ServiceBrowseResult> serviceBrowseResult(const ResolvedServiceRecord& record) {
    if (!isUsableText(record.name) || record.name.size() > maxInstanceNameBytes) return std::nullopt;
    if (!isUsableText(record.type) || !isUsableText(record.domain) || !isUsableText(record.hostName)) return std::nullopt;
    if (record.interfaceIndex < 0 || record.port == 0) return std::nullopt;
    if (!isNumericAddress(record.address, record.family)) return std::nullopt;
    ServiceEndpoint endpoint{record.name,           record.type,      record.domain,
                             record.interfaceIndex, record.family,    record.hostName,
                             record.address,        record.port};
    return ServiceBrowseResult{std::move(endpoint), record.txtEntries};
}

std::vector<ServiceBrowseResult> representativeResults(std::vector<ServiceBrowseResult> results) {
    std::map<std::string, ServiceBrowseResult> best;
    for (auto& result : results) {
        auto found = best.find(result.endpoint.name);
        if (found == best.end()) {
            auto name = result.endpoint.name;
            best.emplace(std::move(name), std::move(result));
        } else if (preferenceKey(result) < preferenceKey(found->second)) {
            found->second = std::move(result);
        }
    }
    std::vector<ServiceBrowseResult> chosen;
    chosen.reserve(best.size());
    for (auto& [name, result] : best) chosen.push_back(std::move(result));
    return chosen;
}

}  // namespace veltrin

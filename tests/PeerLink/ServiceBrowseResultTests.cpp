#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.hpp"
#include "PeerLink/ServiceBrowsing.hpp"

namespace veltrin {
namespace {

using namespace testing_discovery;

ResolvedServiceRecord goodRecord() {
    return {3, ServiceAddressFamily::ipv4, "Mac de Ana", "_veltrin-rovori._tcp", "local", "ana.local", "192.0.2.7",
            50123, {"peerID=x"}};
}

TEST(ServiceBrowseResult, ResolvedRecordsAreCheckedBeforeTheyNameAPeer) {
    auto ok = serviceBrowseResult(goodRecord());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->endpoint, (ServiceEndpoint{"Mac de Ana", "_veltrin-rovori._tcp", "local", 3, ServiceAddressFamily::ipv4,
                                             "ana.local", "192.0.2.7", 50123}));
    EXPECT_EQ(ok->txtEntries, std::vector<std::string>{"peerID=x"});

    using Edit = void (*)(ResolvedServiceRecord&);
    const std::pair<const char*, Edit> accepted[] = {
        {"markup kept as text", [](ResolvedServiceRecord& r) { r.name = "<b>Mac</b> & \"co\""; }},
        {"63-byte name", [](ResolvedServiceRecord& r) { r.name = std::string(63, 'n'); }},
        {"IPv6 link-local", [](ResolvedServiceRecord& r) { r.family = ServiceAddressFamily::ipv6; r.address = "fe80::1"; }},
    };
    for (auto [what, edit] : accepted) {
        auto record = goodRecord();
        edit(record);
        EXPECT_TRUE(serviceBrowseResult(record)) << what;
    }
    const std::pair<const char*, Edit> refused[] = {
        {"empty name", [](ResolvedServiceRecord& r) { r.name.clear(); }},
        {"64-byte name", [](ResolvedServiceRecord& r) { r.name = std::string(64, 'n'); }},
        {"name not UTF-8", [](ResolvedServiceRecord& r) { r.name = "Mac\xC3"; }},
        {"type not UTF-8", [](ResolvedServiceRecord& r) { r.type = "\xFF"; }},
        {"empty domain", [](ResolvedServiceRecord& r) { r.domain.clear(); }},
        {"host name not UTF-8", [](ResolvedServiceRecord& r) { r.hostName = "a\x80.local"; }},
        {"negative interface", [](ResolvedServiceRecord& r) { r.interfaceIndex = -1; }},
        {"port 0", [](ResolvedServiceRecord& r) { r.port = 0; }},
        {"empty address", [](ResolvedServiceRecord& r) { r.address.clear(); }},
        {"host name as address", [](ResolvedServiceRecord& r) { r.address = "ana.local"; }},
        {"IPv6 text as IPv4", [](ResolvedServiceRecord& r) { r.address = "fe80::1"; }},
        {"address with NUL", [](ResolvedServiceRecord& r) { r.address = std::string("192.0.2.7\0x", 11); }},
    };
    for (auto [what, edit] : refused) {
        auto record = goodRecord();
        edit(record);
        EXPECT_FALSE(serviceBrowseResult(record)) << what;
    }
}

TEST(ServiceBrowseResult, OneRepresentativePerNameWhateverTheArrivalOrder) {
    using F = ServiceAddressFamily;
    std::vector<ServiceBrowseResult> set = {
        result("B", {}, 3, F::ipv6, "fe80::3"),
        result("A", {}, 2, F::ipv6, "fe80::2"),
        result("B", {}, 3, F::ipv4, "192.0.2.3"),  // lowest interface, IPv4 first
        result("A", {}, 5, F::ipv4, "198.51.100.5"),
        result("A", {}, 2, F::ipv4, "192.0.2.2"),  // lowest interface, IPv4 first
        result("B", {}, 4, F::ipv4, "192.0.2.4"),
    };
    const std::vector<ServiceBrowseResult> expected = {result("A", {}, 2, F::ipv4, "192.0.2.2"),
                                                        result("B", {}, 3, F::ipv4, "192.0.2.3")};
    std::ranges::sort(set, {}, [](const auto& r) { return r.endpoint.address; });
    do {
        EXPECT_EQ(representativeResults(set), expected);
    } while (std::ranges::next_permutation(set, {}, [](const auto& r) { return r.endpoint.address; }).found);
    EXPECT_TRUE(representativeResults({}).empty());
}

}  // namespace
}  // namespace veltrin

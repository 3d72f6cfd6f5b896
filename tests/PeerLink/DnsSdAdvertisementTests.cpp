#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerLink/DnsSdAdvertisement.hpp"
#include "PeerLink/DnsSdBrowserError.hpp"

namespace veltrin {
namespace {

const std::string lowerID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string upperID = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

TEST(DnsSdAdvertisement, ServiceCarriesTypeDefaultDomainAndSinglePeerIDEntry) {
    auto peer = *PeerID::fromUuidString(lowerID);
    EXPECT_EQ(DnsSdAdvertisement::serviceType, "_veltrin-rovori._tcp");
    EXPECT_EQ(DnsSdAdvertisement::peerIDKey, "peerID");
    auto service = DnsSdAdvertisement::service("veltrin-host", peer);
    EXPECT_EQ(service.name, "veltrin-host");
    EXPECT_EQ(service.type, "_veltrin-rovori._tcp");
    EXPECT_EQ(service.domain, std::nullopt);
    EXPECT_EQ(service.txtRecord, (TXTRecordDictionary{{"peerID", lowerID}}));
    EXPECT_EQ(DnsSdAdvertisement::hintedPeerID(service.txtRecord), peer);
}

TEST(DnsSdAdvertisement, HintIsACanonicalPeerIDOrNothing) {
    const std::pair<TXTRecordDictionary, std::optional<std::string>> cases[] = {
        {{{"peerID", lowerID}}, lowerID},
        {{{"peerID", upperID}}, lowerID},
        {{{"PEERID", lowerID}}, lowerID},  // DNS-SD keys ignore case
        {{{"peerID", "not-a-uuid"}}, std::nullopt},
        {{{"peerID", ""}}, std::nullopt},
        {{{"peerID", "{" + lowerID + "}"}}, std::nullopt},
        {{{"other", lowerID}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [txt, expected] : cases) {
        auto hint = DnsSdAdvertisement::hintedPeerID(txt);
        EXPECT_EQ(hint ? std::optional(hint->value()) : std::nullopt, expected) << testing::PrintToString(txt);
    }
}

TEST(DnsSdAdvertisement, ReceivedEntriesAreCheckedAndTheFirstOccurrenceOfAKeyWins) {
    const std::pair<std::vector<std::string>, TXTRecordDictionary> cases[] = {
        {{"peerID=" + lowerID}, {{"peerID", lowerID}}},
        {{"a=1", "b=x=y", "flag", "empty="}, {{"a", "1"}, {"b", "x=y"}, {"flag", ""}, {"empty", ""}}},
        {{"", "=value", "k\x01=v", "k\x7F=v", "\xC3\xB1=v"}, {}},           // empty, no key, bad key bytes
        {{"peerID=first", "peerID=second"}, {{"peerID", "first"}}},
        {{"PeerID=first", "peerid=second"}, {{"PeerID", "first"}}},
        {{"peerID=\xFF\xFE", "peerID=" + lowerID}, {}},                       // first counts though unusable
        {{"name=Mac de Ana \xC3\xB1", std::string("nul=a\0b", 7)}, {{"name", "Mac de Ana \xC3\xB1"}, {"nul", std::string("a\0b", 3)}}},
    };
    for (const auto& [entries, expected] : cases) {
        EXPECT_EQ(DnsSdAdvertisement::txtRecordDictionary(entries), expected) << testing::PrintToString(entries);
    }
}

TEST(DnsSdBrowserError, DomainTextsAndPolicyDenied) {
    for (auto [domain, text] : {std::pair{DnsSdBrowserErrorDomain::dns, "dns"},
                                {DnsSdBrowserErrorDomain::posix, "posix"},
                                {DnsSdBrowserErrorDomain::tls, "tls"},
                                {DnsSdBrowserErrorDomain::unknown, "unknown"}}) {
        EXPECT_EQ(rawValue(domain), text);
        EXPECT_EQ(bonjourBrowserErrorDomain(text), domain);
    }
    EXPECT_EQ(bonjourBrowserErrorDomain("DNS"), std::nullopt);
    EXPECT_EQ(bonjourBrowserErrorDomain(""), std::nullopt);

    EXPECT_TRUE((DnsSdBrowserError{DnsSdBrowserErrorDomain::dns, -65570}).isPolicyDenied());
    EXPECT_FALSE((DnsSdBrowserError{DnsSdBrowserErrorDomain::posix, -65570}).isPolicyDenied());
    EXPECT_FALSE((DnsSdBrowserError{DnsSdBrowserErrorDomain::dns, -65569}).isPolicyDenied());
    EXPECT_EQ(DnsSdBrowserError::browseFailed(-26), (DnsSdBrowserError{DnsSdBrowserErrorDomain::unknown, -26}));
}

}  // namespace
}  // namespace veltrin

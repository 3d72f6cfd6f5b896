#include <gtest/gtest.h>

#include "PeerLink/HostLinkAttempts.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Stage = HostLinkAttempts::Stage;
using Resolution = HostLinkAttempts::Resolution;

const HostLinkAttempts::Instant t0{};

// Attempts that have not proven a hello wait apart from the places of the link: a stream of
// silent connections and unproven hellos never ends an attempt past its proof, and a waiting
// one gives way to them only once it has had its grace; until then they are refused.
TEST(HostLinkAttempts, WaitingConnectionsGiveWayToEachOtherAfterTheGraceAndNeverToAProvenHello) {
    HostLinkAttempts book(1, 2s, 2);
    const auto genuine = book.accept(t0, "10.0.0.2").generation;
    ASSERT_TRUE(book.challenged(genuine));
    EXPECT_FALSE(book.challenged(genuine));
    ASSERT_TRUE(book.helloArrived(genuine, t0).admitted);
    const auto silent = book.accept(t0 + 1ms, "10.0.0.7").generation;
    const auto unproven = book.accept(t0 + 2ms, "10.0.0.8").generation;
    ASSERT_TRUE(book.challenged(unproven));
    std::map<std::uint64_t, HostLinkAttempts::Instant> acceptedAt{{silent, t0 + 1ms}, {unproven, t0 + 2ms}};
    std::uint64_t last = unproven;
    std::size_t displacements = 0;
    for (int i = 0; i < 100; ++i) {
        const auto now = t0 + std::chrono::milliseconds(3 + 20 * i);
        const auto accepted = book.accept(now, "10.0.1." + std::to_string(i));
        EXPECT_EQ(book.waiting(), 2u);
        EXPECT_FALSE(accepted.bySource);
        if (accepted.refused) {
            EXPECT_FALSE(accepted.displaced);
            continue;
        }
        // Only one that had its grace gave way.
        ASSERT_TRUE(accepted.displaced);
        EXPECT_NE(*accepted.displaced, genuine);
        EXPECT_GE(now - acceptedAt.at(*accepted.displaced), HostLinkAttempts::answerGrace);
        acceptedAt[accepted.generation] = now;
        last = accepted.generation;
        ++displacements;
    }
    EXPECT_GT(displacements, 10u);
    EXPECT_FALSE(book.stage(silent));
    EXPECT_FALSE(book.stage(unproven));
    EXPECT_EQ(book.stage(genuine), Stage::awaitingConfiguration);
    EXPECT_EQ(book.stage(last), Stage::awaitingHello);
    EXPECT_EQ(book.nextLookup(), genuine);
}

// A crowd connecting as fast as it can, each connection sending a hello it never proves: the
// satellite's one connection, dialled in the middle of it, gets a waiting place and keeps it
// until it proves its hello within its grace, as long as the crowd has fewer addresses than
// there are waiting places; a crowd with one address per waiting place keeps it out.
TEST(HostLinkAttempts, ACrowdWithFewerAddressesThanWaitingPlacesNeverKeepsOutOrEndsTheSatellitesAttempt) {
    constexpr std::size_t places = 8;
    for (const int addresses : {1, 3, 6, 7, 8}) {
        for (const auto proofAfter : {1ms, HostLinkAttempts::answerGrace - 1ms}) {
            SCOPED_TRACE(std::to_string(addresses) + " addresses, proof after " + std::to_string(proofAfter.count()) +
                         " ms");
            HostLinkAttempts book(8, 2s, places);
            auto now = t0;
            std::optional<std::uint64_t> satellite;
            std::optional<HostLinkAttempts::Instant> satelliteAt;
            for (int i = 0; !satelliteAt || now < *satelliteAt + proofAfter; ++i) {
                // When no crowd's place has had its grace (every 250 ms each place turns over).
                if (i == 620) {
                    const auto dialled = book.accept(now, "10.0.0.1");
                    if (addresses >= static_cast<int>(places)) {
                        EXPECT_TRUE(dialled.refused);
                        EXPECT_FALSE(dialled.displaced);
                        break;
                    }
                    ASSERT_FALSE(dialled.refused);
                    satellite = dialled.generation;
                    satelliteAt = now;
                    ASSERT_TRUE(book.challenged(*satellite));
                }
                const auto stranger = book.accept(now, "10.0.1." + std::to_string(i % addresses));
                if (!stranger.refused) book.challenged(stranger.generation);
                ASSERT_FALSE(satellite && stranger.displaced == satellite);
                ASSERT_LE(book.waiting(), places);
                now += 1ms;
            }
            if (!satellite) continue;
            const auto admitted = book.helloArrived(*satellite, now);
            EXPECT_TRUE(admitted.admitted);
            EXPECT_EQ(book.nextLookup(), satellite);
        }
    }

    // Eight addresses with one waiting attempt each fill the waiting places: the oldest that has
    // had its grace gives way first, before a younger one.
    HostLinkAttempts book(8, 2s, 8);
    std::vector<std::uint64_t> crowd;
    for (int i = 0; i < 7; ++i) crowd.push_back(book.accept(t0, "10.0.1." + std::to_string(i)).generation);
    const auto young = book.accept(t0 + HostLinkAttempts::answerGrace, "10.0.0.1").generation;
    EXPECT_EQ(book.accept(t0 + HostLinkAttempts::answerGrace, "10.0.2.1").displaced, crowd[0]);
    const auto newest = book.accept(t0 + HostLinkAttempts::answerGrace + 1ms, "10.0.2.2");
    EXPECT_EQ(newest.displaced, crowd[1]);
    EXPECT_TRUE(book.stage(young));
}

TEST(HostLinkAttempts, AProvenHelloFindsAPlaceOnlyWhereAnAttemptMayGiveWay) {
    // Every place past its proof: a ninth hello is refused at its proof and displaces none.
    HostLinkAttempts full(8, 2s, 64);
    std::vector<std::uint64_t> greeted;
    for (int i = 0; i < 8; ++i) {
        greeted.push_back(full.accept(t0, "10.0.0." + std::to_string(i)).generation);
        ASSERT_TRUE(full.helloArrived(greeted.back(), t0).admitted);
    }
    const auto ninth = full.accept(t0 + 1ms, "10.0.0.99");
    ASSERT_FALSE(ninth.refused);
    const auto proven = full.helloArrived(ninth.generation, t0 + 2ms);
    EXPECT_TRUE(proven.refused);
    EXPECT_FALSE(proven.admitted);
    EXPECT_FALSE(proven.displaced);
    EXPECT_FALSE(full.stage(ninth.generation));
    EXPECT_EQ(full.size(), 8u);
    for (const auto generation : greeted) EXPECT_EQ(full.stage(generation), Stage::awaitingConfiguration);
}

// One source holds at most two waiting attempts: one more ends the source's own oldest that
// has had its grace, else it is refused; attempts past their proof do not count.
TEST(HostLinkAttempts, ASourceAtItsLimitEndsOnlyItsOwnAttemptPastTheGraceElseTheNewcomerIsRefused) {
    const auto grace = HostLinkAttempts::answerGrace;
    struct Case {
        const char* name;
        int proven;                     // of the source's first two attempts, how many proved their hello
        std::chrono::milliseconds gap;  // from the first two to the third
        bool refused;
        bool displacesFirst;
    };
    for (const Case& c : {Case{"both waiting, young", 0, 1ms, true, false},
                          Case{"both waiting, the first past its grace", 0, grace, false, true},
                          Case{"one proven", 1, 1ms, false, false},
                          Case{"both proven", 2, 1ms, false, false}}) {
        SCOPED_TRACE(c.name);
        HostLinkAttempts book(8, 2s, 64);
        const auto first = book.accept(t0, "10.0.0.66").generation;
        const auto second = book.accept(t0 + 1ms, "10.0.0.66").generation;
        if (c.proven >= 1) ASSERT_TRUE(book.helloArrived(second, t0 + 1ms).admitted);
        if (c.proven >= 2) ASSERT_TRUE(book.helloArrived(first, t0 + 1ms).admitted);
        const auto third = book.accept(t0 + c.gap, "10.0.0.66");
        EXPECT_EQ(third.refused, c.refused);
        EXPECT_EQ(third.bySource, c.refused || c.displacesFirst);
        EXPECT_EQ(third.displaced, c.displacesFirst ? std::optional(first) : std::nullopt);
        EXPECT_EQ(book.stage(first).has_value(), !c.displacesFirst);
        EXPECT_TRUE(book.stage(second));
        // Other addresses still get places.
        EXPECT_FALSE(book.accept(t0 + c.gap, "10.0.0.2").refused);
    }
}

// A neighbour of the satellite (in its /64) opening connections as fast as it can within the
// satellite's first round trip, before its proof: the satellite's attempt stays, whether the
// /64 is on the host's own links (each address a source) or elsewhere (one source).
TEST(HostLinkAttempts, TwoConnectionsFromTheSatellitesSlash64WithinItsFirstRoundTripLeaveItsAttemptInPlace) {
    const std::vector<Ipv6Prefix> onLink{*Ipv6Prefix::parse("2001:db8:1:2::/64")};
    for (const bool neighbourOnLink : {true, false}) {
        SCOPED_TRACE(neighbourOnLink ? "on the host's link" : "off the host's links");
        const std::vector<Ipv6Prefix> prefixes = neighbourOnLink ? onLink : std::vector<Ipv6Prefix>{};
        HostLinkAttempts book(8, 2s, 64);
        const auto satellite = book.accept(t0, HostLinkAttempts::sourceOf("2001:db8:1:2::5", prefixes)).generation;
        ASSERT_TRUE(book.challenged(satellite));
        for (int i = 1; i <= 2; ++i) {
            const auto neighbour =
                book.accept(t0 + std::chrono::milliseconds(i),
                            HostLinkAttempts::sourceOf("2001:db8:1:2:dead::" + std::to_string(i), prefixes));
            EXPECT_NE(neighbour.displaced, satellite);
        }
        EXPECT_TRUE(book.helloArrived(satellite, t0 + 3ms).admitted);
        EXPECT_EQ(book.nextLookup(), satellite);
    }
}

TEST(HostLinkAttempts, AnIPv6SourceIsItsAddressOnTheHostsLinksAndItsSlash64Elsewhere) {
    const std::vector<Ipv6Prefix> onLink{*Ipv6Prefix::parse("fd00:64::/64"), *Ipv6Prefix::parse("2001:db8:5::/48")};
    struct Case {
        const char* address;
        const char* source;
    };
    for (const Case& c : {Case{"192.0.2.7", "192.0.2.7"},
                          Case{"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
                          Case{"", ""},
                          Case{"fd00:64::66", "fd00:64::66"},
                          Case{"2001:db8:5:9::1", "2001:db8:5:9::1"},
                          Case{"fe80::1%2", "fe80::1%2"},
                          Case{"fe80::1", "fe80::1"},
                          Case{"fd00:65::66", "fd00:65::/64"},
                          Case{"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
                          Case{"2001:db8:1:2:bbbb:1:2:3", "2001:db8:1:2::/64"},
                          Case{"2001:db8:1:3::1", "2001:db8:1:3::/64"}}) {
        EXPECT_EQ(HostLinkAttempts::sourceOf(c.address, onLink), c.source) << c.address;
    }
    // Without the host's prefixes, only link-local addresses are on-link.
    EXPECT_EQ(HostLinkAttempts::sourceOf("fd00:64::66"), "fd00:64::/64");
    EXPECT_EQ(HostLinkAttempts::sourceOf("fe80::1%2"), "fe80::1%2");

    // Two addresses of one /64 elsewhere share the source's two waiting places.
    HostLinkAttempts book(8, 2s, 64);
    for (const char* address : {"2001:db8::1", "2001:db8::2"}) {
        ASSERT_FALSE(book.accept(t0, HostLinkAttempts::sourceOf(address, onLink)).refused);
    }
    EXPECT_TRUE(book.accept(t0, HostLinkAttempts::sourceOf("2001:db8::3", onLink)).refused);
    EXPECT_FALSE(book.accept(t0, HostLinkAttempts::sourceOf("2001:db8:0:1::3", onLink)).refused);
    EXPECT_FALSE(book.accept(t0, HostLinkAttempts::sourceOf("fd00:64::1", onLink)).refused);
    EXPECT_FALSE(book.accept(t0, HostLinkAttempts::sourceOf("fd00:64::2", onLink)).refused);
    EXPECT_FALSE(book.accept(t0, HostLinkAttempts::sourceOf("fd00:64::3", onLink)).refused);
}

// A replayed hello gets this side's answer and never answers it: once it has sat on it for the
// grace, a newly proven hello takes its place. An attempt whose peer answered never gives way.
TEST(HostLinkAttempts, AnAttemptThatSitsOnThisSidesHelloGivesWayAfterTheGrace) {
    HostLinkAttempts book(2, 2s, 8);
    const auto answering = book.accept(t0, "10.0.0.1").generation;
    const auto sitting = book.accept(t0, "10.0.0.2").generation;
    for (const auto generation : {answering, sitting}) {
        ASSERT_TRUE(book.helloArrived(generation, t0).admitted);
        ASSERT_EQ(book.nextLookup(), generation);
        ASSERT_EQ(book.configurationResolved(generation, true, t0 + 10ms), Resolution::start);
    }
    book.peerAnswered(answering);
    const auto early = book.accept(t0 + 10ms, "10.0.0.3").generation;
    EXPECT_TRUE(book.helloArrived(early, t0 + 10ms + HostLinkAttempts::answerGrace - 1ms).refused);
    const auto onTime = book.accept(t0 + 10ms, "10.0.0.3").generation;
    const auto admitted = book.helloArrived(onTime, t0 + 10ms + HostLinkAttempts::answerGrace);
    EXPECT_TRUE(admitted.admitted);
    EXPECT_EQ(admitted.displaced, sitting);
    EXPECT_EQ(book.stage(answering), Stage::handshaking);
    const auto later = book.accept(t0 + 2s, "10.0.0.4").generation;
    EXPECT_TRUE(book.helloArrived(later, t0 + 2s).refused) << "the answering attempt stays, however long";
}

TEST(HostLinkAttempts, AHellosNonceIsFreshOnlyOnce) {
    HostLinkAttempts book(8, 2s, 64);
    const Bytes nonce(16, 0x42);
    EXPECT_TRUE(book.freshNonce(nonce));
    EXPECT_FALSE(book.freshNonce(nonce));
    // Remembered until as many newer hellos have come.
    for (std::size_t i = 0; i < HostLinkAttempts::rememberedNonces - 1; ++i) {
        Bytes other(16, 0);
        other[0] = static_cast<std::uint8_t>(i);
        other[1] = static_cast<std::uint8_t>(i >> 8);
        other[2] = 1;
        ASSERT_TRUE(book.freshNonce(other));
    }
    EXPECT_FALSE(book.freshNonce(nonce));
    EXPECT_TRUE(book.freshNonce(Bytes(16, 0x43)));
    EXPECT_TRUE(book.freshNonce(nonce));
}

TEST(HostLinkAttempts, ConfigurationsAreLookedUpOneAtATimeInTheOrderTheHellosCame) {
    HostLinkAttempts book(8, 2s, 64);
    const auto a = book.accept(t0, "10.9.0.1").generation;
    const auto b = book.accept(t0, "10.9.0.2").generation;
    const auto c = book.accept(t0, "10.9.0.3").generation;
    EXPECT_FALSE(book.nextLookup());  // nobody has said hello
    book.helloArrived(c, t0);
    book.helloArrived(a, t0);
    book.helloArrived(b, t0);
    EXPECT_FALSE(book.helloArrived(c, t0).admitted);  // only once
    EXPECT_EQ(book.nextLookup(), c);
    EXPECT_FALSE(book.nextLookup());  // c is being looked up
    EXPECT_EQ(book.configurationResolved(c, true, t0 + 10ms), Resolution::start);
    EXPECT_EQ(book.stage(c), Stage::handshaking);
    EXPECT_EQ(book.configurationResolved(c, true, t0 + 11ms), Resolution::stale);  // answered once
    EXPECT_EQ(book.nextLookup(), a);
    // The one being looked up goes: its answer still comes (and tells the hello keys), and the
    // next lookup waits for it.
    EXPECT_TRUE(book.remove(a));
    EXPECT_EQ(book.resolving(), a);
    EXPECT_FALSE(book.nextLookup());
    EXPECT_EQ(book.configurationResolved(a, true, t0 + 20ms), Resolution::stale);
    EXPECT_FALSE(book.resolving());
    EXPECT_EQ(book.nextLookup(), b);
    // No configuration: the attempt is refused and forgotten.
    EXPECT_EQ(book.configurationResolved(b, false, t0 + 30ms), Resolution::refuse);
    EXPECT_FALSE(book.stage(b));
    EXPECT_EQ(book.clear(), std::vector<std::uint64_t>{c});
}

TEST(HostLinkAttempts, EachAttemptHasItsOwnDeadlineUntilItsHandshakeBegins) {
    HostLinkAttempts book(8, 2s, 64);
    const auto early = book.accept(t0, "10.9.0.4").generation;
    const auto late = book.accept(t0 + 1s, "10.9.0.5").generation;
    const auto running = book.accept(t0 + 1s, "10.9.0.6").generation;
    book.helloArrived(running, t0);
    ASSERT_EQ(book.nextLookup(), running);
    ASSERT_EQ(book.configurationResolved(running, true, t0 + 1500ms), Resolution::start);

    EXPECT_EQ(book.nextDeadline(), t0 + 2s);
    EXPECT_TRUE(book.expire(t0 + 1999ms).empty());
    EXPECT_EQ(book.expire(t0 + 2s), std::vector{early});
    EXPECT_EQ(book.nextDeadline(), t0 + 3s);
    EXPECT_TRUE(book.stage(late));
    EXPECT_TRUE(book.stage(running));

    // A configuration that comes after the deadline is refused.
    book.helloArrived(late, t0);
    ASSERT_EQ(book.nextLookup(), late);
    EXPECT_EQ(book.configurationResolved(late, true, t0 + 3s), Resolution::refuse);
    // The handshake keeps to its own deadline.
    EXPECT_FALSE(book.nextDeadline());
    EXPECT_TRUE(book.expire(t0 + 5s).empty());
    EXPECT_EQ(book.stage(running), Stage::handshaking);
}

}  // namespace
}  // namespace veltrin

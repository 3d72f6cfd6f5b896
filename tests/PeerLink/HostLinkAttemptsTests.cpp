#include <gtest/gtest.h>

#include "PeerLink/HostLinkAttempts.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Stage = HostLinkAttempts::Stage;
using Resolution = HostLinkAttempts::Resolution;

const HostLinkAttempts::Instant t0{};

// Attempts that have not proven a hello wait apart from the places of the link: a stream of
// silent connections and unproven hellos never ends an attempt past its proof.
TEST(HostLinkAttempts, WaitingConnectionsGiveWayToEachOtherAndNeverToAProvenHello) {
    HostLinkAttempts book(1, 2s, 2);
    const auto genuine = book.accept(t0, "10.0.0.2").generation;
    ASSERT_TRUE(book.challenged(genuine));
    EXPECT_FALSE(book.challenged(genuine));
    ASSERT_TRUE(book.helloArrived(genuine, t0).admitted);
    const auto silent = book.accept(t0 + 1ms, "10.0.0.7").generation;
    const auto unproven = book.accept(t0 + 2ms, "10.0.0.8").generation;
    ASSERT_TRUE(book.challenged(unproven));
    std::uint64_t last = unproven;
    for (int i = 0; i < 100; ++i) {
        const auto accepted = book.accept(t0 + std::chrono::milliseconds(3 + 20 * i), "10.0.1." + std::to_string(i));
        ASSERT_EQ(accepted.displaced.size(), 1u);
        EXPECT_NE(accepted.displaced.front(), genuine);
        EXPECT_EQ(book.waiting(), 2u);
        last = accepted.generation;
    }
    EXPECT_FALSE(book.stage(silent));
    EXPECT_FALSE(book.stage(unproven));
    EXPECT_EQ(book.stage(genuine), Stage::awaitingConfiguration);
    EXPECT_EQ(book.stage(last), Stage::awaitingHello);
    EXPECT_EQ(book.nextLookup(), genuine);
}

// A crowd connecting from a few addresses as fast as it can, each connection sending a hello
// it never proves: the satellite's one connection, dialled in the middle of it, keeps its
// waiting place until it proves its hello within its few round trips, as long as the crowd
// has too few addresses to hold the other waiting places one each. A waiting attempt that
// has had its few round trips gives way before any other.
TEST(HostLinkAttempts, ACrowdFromAFewAddressesEndsItsOwnWaitingAttemptsAndNotTheSatellites) {
    for (const int addresses : {1, 3, 6}) {
        for (const auto proofAfter : {1ms, HostLinkAttempts::answerGrace - 1ms}) {
            SCOPED_TRACE(std::to_string(addresses) + " addresses, proof after " + std::to_string(proofAfter.count()) +
                         " ms");
            HostLinkAttempts book(8, 2s, 8);
            auto now = t0;
            std::optional<std::uint64_t> satellite;
            std::optional<HostLinkAttempts::Instant> satelliteAt;
            for (int i = 0; !satelliteAt || now < *satelliteAt + proofAfter; ++i) {
                if (i == 500) {
                    satellite = book.accept(now, "10.0.0.1").generation;
                    satelliteAt = now;
                    ASSERT_TRUE(book.challenged(*satellite));
                }
                const auto stranger = book.accept(now, "10.0.1." + std::to_string(i % addresses));
                ASSERT_FALSE(stranger.refused);
                book.challenged(stranger.generation);
                ASSERT_FALSE(satellite && std::ranges::find(stranger.displaced, *satellite) != stranger.displaced.end());
                ASSERT_LE(book.waiting(), 8u);
                now += 1ms;
            }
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
    EXPECT_EQ(book.accept(t0 + HostLinkAttempts::answerGrace, "10.0.2.1").displaced, std::vector{crowd[0]});
    const auto newest = book.accept(t0 + HostLinkAttempts::answerGrace + 1ms, "10.0.2.2");
    EXPECT_EQ(newest.displaced, std::vector{crowd[1]});
    EXPECT_TRUE(book.stage(young));
}

TEST(HostLinkAttempts, AProvenHelloFindsAPlaceOnlyWhereAnAttemptMayGiveWayAndOneAddressHoldsAtMostTwo) {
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

    // One address: a third connection displaces that address's own waiting attempt, or is
    // refused once both of its attempts proved their hello; other addresses still get places.
    HostLinkAttempts book(8, 2s, 64);
    const auto first = book.accept(t0, "10.0.0.66").generation;
    const auto second = book.accept(t0, "10.0.0.66").generation;
    ASSERT_TRUE(book.helloArrived(first, t0).admitted);
    const auto third = book.accept(t0 + 1ms, "10.0.0.66");
    EXPECT_EQ(third.displaced, std::vector{second});
    EXPECT_TRUE(third.bySource);
    ASSERT_TRUE(book.helloArrived(third.generation, t0 + 1ms).admitted);
    const auto fourth = book.accept(t0 + 2ms, "10.0.0.66");
    EXPECT_TRUE(fourth.refused);
    EXPECT_TRUE(fourth.bySource);
    EXPECT_EQ(book.size(), 2u);
    const auto other = book.accept(t0 + 3ms, "10.0.0.2");
    EXPECT_FALSE(other.refused);
    EXPECT_TRUE(other.displaced.empty());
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

TEST(HostLinkAttempts, AnIPv6SourceIsItsSlash64) {
    EXPECT_EQ(HostLinkAttempts::sourceOf("2001:db8:1:2:aaaa::1"), HostLinkAttempts::sourceOf("2001:db8:1:2:bbbb:1:2:3"));
    EXPECT_EQ(HostLinkAttempts::sourceOf("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_NE(HostLinkAttempts::sourceOf("2001:db8:1:2::1"), HostLinkAttempts::sourceOf("2001:db8:1:3::1"));
    EXPECT_EQ(HostLinkAttempts::sourceOf("192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(HostLinkAttempts::sourceOf("::ffff:192.0.2.7"), "::ffff:192.0.2.7");
    EXPECT_EQ(HostLinkAttempts::sourceOf(""), "");

    // Two addresses of one /64 share the source's two places.
    HostLinkAttempts book(8, 2s, 64);
    for (const char* address : {"2001:db8::1", "2001:db8::2"}) {
        ASSERT_TRUE(book.helloArrived(book.accept(t0, HostLinkAttempts::sourceOf(address)).generation, t0).admitted);
    }
    EXPECT_TRUE(book.accept(t0, HostLinkAttempts::sourceOf("2001:db8::3")).refused);
    EXPECT_FALSE(book.accept(t0, HostLinkAttempts::sourceOf("2001:db8:0:1::3")).refused);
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
    // The one being looked up goes: the next need not wait for its answer, which comes stale.
    EXPECT_TRUE(book.remove(a));
    EXPECT_EQ(book.nextLookup(), b);
    EXPECT_EQ(book.configurationResolved(a, true, t0 + 20ms), Resolution::stale);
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

    EXPECT_FALSE(book.expired(early, t0 + 1999ms));
    EXPECT_TRUE(book.expired(early, t0 + 2s));
    EXPECT_FALSE(book.expired(late, t0 + 2s));
    EXPECT_FALSE(book.expired(running, t0 + 5s));  // the handshake keeps to its own deadline

    // A configuration that comes after the deadline is refused.
    book.helloArrived(late, t0);
    ASSERT_EQ(book.nextLookup(), late);
    EXPECT_EQ(book.configurationResolved(late, true, t0 + 3s), Resolution::refuse);
}

}  // namespace
}  // namespace veltrin

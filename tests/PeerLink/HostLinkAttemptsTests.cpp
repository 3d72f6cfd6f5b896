#include <gtest/gtest.h>

#include "PeerLink/HostLinkAttempts.hpp"

#include <string>
#include <vector>

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Stage = HostLinkAttempts::Stage;
using Resolution = HostLinkAttempts::Resolution;

const HostLinkAttempts::Instant t0{};

TEST(HostLinkAttempts, ConnectionsThatNeverSendGiveWayBeforeOnesThatSentTheirHello) {
    HostLinkAttempts book(3, 2s);
    const auto genuine = book.accept(t0, "10.0.0.2").generation;
    ASSERT_TRUE(book.helloArrived(genuine));
    const auto silent1 = book.accept(t0 + 1ms, "10.0.0.7").generation;
    const auto silent2 = book.accept(t0 + 2ms, "10.0.0.8").generation;
    // A stream of silent connections: each displaces the oldest silent one, never the genuine.
    std::uint64_t last = silent2;
    for (int i = 0; i < 100; ++i) {
        const auto accepted = book.accept(t0 + std::chrono::milliseconds(3 + 20 * i), "10.0.1." + std::to_string(i));
        ASSERT_TRUE(accepted.displaced);
        EXPECT_NE(*accepted.displaced, genuine);
        EXPECT_EQ(book.size(), 3u);
        last = accepted.generation;
    }
    EXPECT_FALSE(book.stage(silent1));
    EXPECT_EQ(book.stage(genuine), Stage::awaitingConfiguration);
    EXPECT_EQ(book.stage(last), Stage::awaitingHello);
}

// A hello waits for its proof as a silent connection waits for its hello: it gives way to a
// newcomer until the proof came.
TEST(HostLinkAttempts, AChallengedHelloGivesWayUntilItsProofCame) {
    HostLinkAttempts book(2, 2s);
    const auto proven = book.accept(t0, "10.0.0.1").generation;
    const auto unproven = book.accept(t0 + 1ms, "10.0.0.2").generation;
    ASSERT_TRUE(book.challenged(proven));
    ASSERT_TRUE(book.challenged(unproven));
    EXPECT_FALSE(book.challenged(unproven));
    EXPECT_EQ(book.stage(unproven), Stage::awaitingProof);
    ASSERT_TRUE(book.helloArrived(proven));
    const auto newcomer = book.accept(t0 + 2ms, "10.0.0.3");
    EXPECT_EQ(newcomer.displaced, unproven);
    EXPECT_EQ(book.accept(t0 + 3ms, "10.0.0.4").displaced, newcomer.generation);
    EXPECT_EQ(book.stage(proven), Stage::awaitingConfiguration);
    EXPECT_EQ(book.nextLookup(), proven);
}

TEST(HostLinkAttempts, AnAttemptPastItsHelloNeverGivesWayAndOneAddressHoldsAtMostTwo) {
    // Every place past its hello: a ninth connection is refused and displaces none.
    HostLinkAttempts full(8, 2s);
    std::vector<std::uint64_t> greeted;
    for (int i = 0; i < 8; ++i) {
        greeted.push_back(full.accept(t0, "10.0.0." + std::to_string(i)).generation);
        ASSERT_TRUE(full.helloArrived(greeted.back()));
    }
    const auto ninth = full.accept(t0 + 1ms, "10.0.0.99");
    EXPECT_TRUE(ninth.refused);
    EXPECT_FALSE(ninth.displaced);
    EXPECT_EQ(full.size(), 8u);
    for (const auto generation : greeted) EXPECT_EQ(full.stage(generation), Stage::awaitingConfiguration);

    // One address: a third connection displaces that address's own silent attempt, or is
    // refused once both of its attempts sent their hello; other addresses still get places.
    HostLinkAttempts book(8, 2s);
    const auto first = book.accept(t0, "10.0.0.66").generation;
    const auto second = book.accept(t0, "10.0.0.66").generation;
    ASSERT_TRUE(book.helloArrived(first));
    const auto third = book.accept(t0 + 1ms, "10.0.0.66");
    EXPECT_EQ(third.displaced, second);
    ASSERT_TRUE(book.helloArrived(third.generation));
    EXPECT_TRUE(book.accept(t0 + 2ms, "10.0.0.66").refused);
    EXPECT_EQ(book.size(), 2u);
    const auto other = book.accept(t0 + 3ms, "10.0.0.2");
    EXPECT_FALSE(other.refused);
    EXPECT_FALSE(other.displaced);
}

// A replayed hello gets this side's answer and never answers it: once it has sat on it for the
// grace, a newcomer takes its place. An attempt whose peer answered never gives way.
TEST(HostLinkAttempts, AnAttemptThatSitsOnThisSidesHelloGivesWayAfterTheGrace) {
    HostLinkAttempts book(2, 2s);
    const auto answering = book.accept(t0, "10.0.0.1").generation;
    const auto sitting = book.accept(t0, "10.0.0.2").generation;
    for (const auto generation : {answering, sitting}) {
        ASSERT_TRUE(book.helloArrived(generation));
        ASSERT_EQ(book.nextLookup(), generation);
        ASSERT_EQ(book.configurationResolved(generation, true, t0 + 10ms), Resolution::start);
    }
    book.peerAnswered(answering);
    const auto early = book.accept(t0 + 10ms + HostLinkAttempts::answerGrace - 1ms, "10.0.0.3");
    EXPECT_TRUE(early.refused);
    const auto onTime = book.accept(t0 + 10ms + HostLinkAttempts::answerGrace, "10.0.0.3");
    EXPECT_FALSE(onTime.refused);
    EXPECT_EQ(onTime.displaced, sitting);
    EXPECT_EQ(book.stage(answering), Stage::handshaking);
    ASSERT_TRUE(book.helloArrived(onTime.generation));
    EXPECT_TRUE(book.accept(t0 + 2s, "10.0.0.4").refused) << "the answering attempt stays, however long";
}

TEST(HostLinkAttempts, AnIPv6SourceIsItsSlash64) {
    EXPECT_EQ(HostLinkAttempts::sourceOf("2001:db8:1:2:aaaa::1"), HostLinkAttempts::sourceOf("2001:db8:1:2:bbbb:1:2:3"));
    EXPECT_EQ(HostLinkAttempts::sourceOf("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_NE(HostLinkAttempts::sourceOf("2001:db8:1:2::1"), HostLinkAttempts::sourceOf("2001:db8:1:3::1"));
    EXPECT_EQ(HostLinkAttempts::sourceOf("192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(HostLinkAttempts::sourceOf("::ffff:192.0.2.7"), "::ffff:192.0.2.7");
    EXPECT_EQ(HostLinkAttempts::sourceOf(""), "");

    // Two addresses of one /64 share the source's two places.
    HostLinkAttempts book(8, 2s);
    for (const char* address : {"2001:db8::1", "2001:db8::2"}) {
        ASSERT_TRUE(book.helloArrived(book.accept(t0, HostLinkAttempts::sourceOf(address)).generation));
    }
    EXPECT_TRUE(book.accept(t0, HostLinkAttempts::sourceOf("2001:db8::3")).refused);
    EXPECT_FALSE(book.accept(t0, HostLinkAttempts::sourceOf("2001:db8:0:1::3")).refused);
}

TEST(HostLinkAttempts, AHellosNonceIsFreshOnlyOnce) {
    HostLinkAttempts book(8, 2s);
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
    HostLinkAttempts book(8, 2s);
    const auto a = book.accept(t0, "10.9.0.1").generation;
    const auto b = book.accept(t0, "10.9.0.2").generation;
    const auto c = book.accept(t0, "10.9.0.3").generation;
    EXPECT_FALSE(book.nextLookup());  // nobody has said hello
    book.helloArrived(c);
    book.helloArrived(a);
    book.helloArrived(b);
    EXPECT_FALSE(book.helloArrived(c));  // only once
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
    HostLinkAttempts book(8, 2s);
    const auto early = book.accept(t0, "10.9.0.4").generation;
    const auto late = book.accept(t0 + 1s, "10.9.0.5").generation;
    const auto running = book.accept(t0 + 1s, "10.9.0.6").generation;
    book.helloArrived(running);
    ASSERT_EQ(book.nextLookup(), running);
    ASSERT_EQ(book.configurationResolved(running, true, t0 + 1500ms), Resolution::start);

    EXPECT_FALSE(book.expired(early, t0 + 1999ms));
    EXPECT_TRUE(book.expired(early, t0 + 2s));
    EXPECT_FALSE(book.expired(late, t0 + 2s));
    EXPECT_FALSE(book.expired(running, t0 + 5s));  // the handshake keeps to its own deadline

    // A configuration that comes after the deadline is refused.
    book.helloArrived(late);
    ASSERT_EQ(book.nextLookup(), late);
    EXPECT_EQ(book.configurationResolved(late, true, t0 + 3s), Resolution::refuse);
}

}  // namespace
}  // namespace veltrin

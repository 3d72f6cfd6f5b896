#include <gtest/gtest.h>

#include "PeerLink/HandshakeAttemptConfiguration.hpp"

namespace veltrin {
namespace {

HandshakeAttemptConfiguration configuration(std::string peer = "00000000-0000-0000-0000-00000000000a") {
    return HandshakeAttemptConfiguration({CredentialOffer::stored(Bytes(16, 7))}, PeerID::fromUuidString(peer),
                                         nullptr, nullptr);
}

// Resolves and records what the completion got and how often.
struct Outcome {
    int calls = 0;
    std::optional<HandshakeAttemptConfiguration> configuration;
};

HandshakeAttemptConfigurationProvider::Completion record(Outcome& outcome) {
    return [&outcome](std::optional<HandshakeAttemptConfiguration> c) {
        ++outcome.calls;
        outcome.configuration = std::move(c);
    };
}

TEST(HandshakeAttemptTicket, InvalidationIsForGood) {
    HandshakeAttemptTicket ticket;
    EXPECT_TRUE(ticket.isCurrent());
    ticket.invalidate();
    ticket.invalidate();
    EXPECT_FALSE(ticket.isCurrent());
}

TEST(HandshakeAttemptConfigurationProvider, AStaleTicketGetsNothing) {
    int handlerCalls = 0;
    HandshakeAttemptConfigurationProvider::Completion pending;
    HandshakeAttemptConfigurationProvider provider(
        [&](std::shared_ptr<HandshakeAttemptTicket>, HandshakeAttemptConfigurationProvider::Completion done) {
            ++handlerCalls;
            pending = std::move(done);
        });

    // Stale before resolving: the handler is never asked.
    auto stale = std::make_shared<HandshakeAttemptTicket>();
    stale->invalidate();
    Outcome before;
    provider.resolve(stale, record(before));
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_EQ(before.calls, 1);
    EXPECT_FALSE(before.configuration);

    // Stale while the handler runs: its answer is dropped.
    auto ticket = std::make_shared<HandshakeAttemptTicket>();
    Outcome during;
    provider.resolve(ticket, record(during));
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(during.calls, 0);
    ticket->invalidate();
    pending(configuration());
    EXPECT_EQ(during.calls, 1);
    EXPECT_FALSE(during.configuration);

    // Current throughout: the handler's answer, even when it is nothing.
    auto current = std::make_shared<HandshakeAttemptTicket>();
    Outcome kept;
    provider.resolve(current, record(kept));
    pending(configuration());
    ASSERT_TRUE(kept.configuration);
    EXPECT_EQ(kept.configuration->expectedPeerID(), configuration().expectedPeerID());
    Outcome none;
    provider.resolve(current, record(none));
    pending(std::nullopt);
    EXPECT_EQ(none.calls, 1);
    EXPECT_FALSE(none.configuration);
}

TEST(HandshakeAttemptConfigurationProvider, FixedAndFreshTicketResolution) {
    auto provider = HandshakeAttemptConfigurationProvider::fixed(configuration());
    for (int i = 0; i < 2; ++i) {
        Outcome outcome;
        provider.resolve(std::make_shared<HandshakeAttemptTicket>(), record(outcome));
        ASSERT_TRUE(outcome.configuration);
        EXPECT_EQ(outcome.configuration->offers(), configuration().offers());
    }
    auto stale = std::make_shared<HandshakeAttemptTicket>();
    stale->invalidate();
    Outcome refused;
    provider.resolve(stale, record(refused));
    EXPECT_FALSE(refused.configuration);

    std::shared_ptr<HandshakeAttemptTicket> seen;
    HandshakeAttemptConfigurationProvider fresh(
        [&seen](std::shared_ptr<HandshakeAttemptTicket> t, HandshakeAttemptConfigurationProvider::Completion done) {
            seen = t;
            done(configuration("00000000-0000-0000-0000-00000000000b"));
        });
    Outcome outcome;
    fresh.resolve(record(outcome));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->isCurrent());
    ASSERT_TRUE(outcome.configuration);
    EXPECT_EQ(outcome.configuration->expectedPeerID()->value(), "00000000-0000-0000-0000-00000000000b");
}

}  // namespace
}  // namespace veltrin

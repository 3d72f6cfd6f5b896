#include <gtest/gtest.h>

#include "VeltrinRuntime/ReliableInputOutbox.hpp"
#include "tests/VeltrinRuntime/Input/HostInputRouterHarness.hpp"

namespace veltrin {
namespace {

using namespace router_test;
using Answer = ReliableInputOutbox::Answer;

ReliableInputControl keyItem(std::uint64_t sequence) {
    return ReliableInputControl::batch(*ReliableEventBatch::make(
        {TaggedInputEvent{fence(), *ReliableSequence::make(sequence), InputStateVersion(sequence), keyDown(aKey)}}));
}

std::uint64_t sequenceOf(const ReliableInputControl& item) {
    return std::get<ReliableEventBatch>(item.value).events().front().sequence.rawValue();
}

// Route i carries sequence i; route 3 stands for a button (two items).
ReliableInputOutbox filled(std::uint64_t count) {
    ReliableInputOutbox outbox;
    for (std::uint64_t route = 1; route <= count; ++route) {
        if (route == 3) {
            outbox.enqueue(route, {keyItem(30), keyItem(31)});
        } else {
            outbox.enqueue(route, {keyItem(route)});
        }
    }
    return outbox;
}

TEST(ReliableInputOutbox, SendsInOrderAtMostFourAtATime) {
    auto outbox = filled(8);
    std::vector<std::uint64_t> sent;
    for (auto next = outbox.takeNext(); next; next = outbox.takeNext()) sent.push_back(next->routeID);
    // The button's barrier goes; everything behind it waits for the barrier's answer.
    EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(outbox.answer(3, true), Answer::more);
    const auto batch = outbox.takeNext();
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->routeID, 3u);
    EXPECT_EQ(sequenceOf(batch->item), 31u);
    EXPECT_TRUE(batch->last);
    EXPECT_EQ(outbox.takeNext()->routeID, 4u);
    EXPECT_EQ(outbox.inFlight(), ReliableInputOutbox::maximumInFlight);
    EXPECT_FALSE(outbox.takeNext().has_value());

    EXPECT_EQ(outbox.answer(2, true), Answer::finished);  // answers may come in any order
    EXPECT_EQ(outbox.takeNext()->routeID, 5u);
    EXPECT_EQ(outbox.answer(2, true), Answer::unknown);
}

TEST(ReliableInputOutbox, ARefusedBarrierFinishesItsButton) {
    auto outbox = filled(4);
    for (int i = 0; i < 3; ++i) outbox.takeNext();
    EXPECT_EQ(outbox.answer(3, false), Answer::finished);
    EXPECT_EQ(outbox.takeNext()->routeID, 4u);
    EXPECT_EQ(outbox.size(), 3u);
}

TEST(ReliableInputOutbox, ClearingReturnsWhatWasNotSentAndForgetsWhatIsInFlight) {
    auto outbox = filled(5);
    for (int i = 0; i < 3; ++i) outbox.takeNext();
    EXPECT_EQ(outbox.answer(3, true), Answer::more);  // the button's batch is still to go
    EXPECT_EQ(outbox.clear(), (std::vector<std::uint64_t>{3, 4, 5}));
    EXPECT_EQ(outbox.inFlight(), 0u);
    EXPECT_EQ(outbox.answer(1, true), Answer::unknown);
    EXPECT_FALSE(outbox.takeNext().has_value());
}

TEST(ReliableInputOutbox, AForgottenEntryFreesItsPlaceAndItsLateAnswerIsUnknown) {
    auto outbox = filled(6);
    for (int i = 0; i < 3; ++i) outbox.takeNext();
    EXPECT_EQ(outbox.answer(3, true), Answer::more);
    EXPECT_EQ(outbox.takeNext()->routeID, 3u);  // the button's batch
    EXPECT_EQ(outbox.takeNext()->routeID, 4u);
    EXPECT_FALSE(outbox.takeNext().has_value());
    outbox.forget(1);
    outbox.forget(3);
    outbox.forget(9);  // unknown: nothing changes
    EXPECT_EQ(outbox.inFlight(), 2u);
    EXPECT_EQ(outbox.answer(1, true), Answer::unknown);
    EXPECT_EQ(outbox.takeNext()->routeID, 5u);
    EXPECT_EQ(outbox.takeNext()->routeID, 6u);
    EXPECT_EQ(outbox.size(), 4u);
}

}  // namespace
}  // namespace veltrin

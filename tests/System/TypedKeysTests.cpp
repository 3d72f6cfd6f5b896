// The loaded test's judgement of where each typed key went, on streams made up here: no rig.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "System/InputLatency.hpp"

namespace veltrin::testing_system {
namespace {

// The loaded test's order: each key comes about every sixteenth, but no three in a row twice.
const std::vector<int> order = typingOrder(300);

std::vector<int> keys(int from, int to) { return {order.begin() + from, order.begin() + to}; }

std::vector<int> joined(std::vector<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(TypedKeys, EachKeyCountsOnTheComputerThatGotItInOrder) {
    struct Case {
        const char* name;
        std::vector<int> onSatellite;
        std::vector<int> onHost;
        TypedKeysSeen expected;
    };
    const std::vector<int> typed = keys(0, 300);
    // A key held past the server's repeat delay comes again before the next one.
    std::vector<int> repeated = keys(0, 300);
    repeated.insert(repeated.begin() + 120, {typed[119], typed[119], typed[119]});
    // The first key after a gap can be the one before it again, not a repeat.
    const int sameAgain = static_cast<int>(std::find(typed.begin() + 101, typed.end(), typed[99]) - typed.begin());
    std::vector<int> strayOnSatellite = keys(0, 300);
    strayOnSatellite.insert(strayOnSatellite.begin() + 50, 99);
    std::vector<int> oneMissing = keys(0, 300);
    oneMissing.erase(oneMissing.begin() + 70);
    const Case cases[] = {
        {"all on the satellite", keys(0, 300), {}, {0, 0, true}},
        {"a lapse sends 40 keys home, then control comes back", joined({keys(0, 100), keys(140, 300)}),
         keys(100, 140), {0, 40, true}},
        {"a lapse near the end: the last keys stay home", keys(0, 207), keys(207, 300), {0, 93, false}},
        {"two lapses", joined({keys(0, 50), keys(61, 200), keys(233, 300)}),
         joined({keys(50, 61), keys(200, 233)}), {0, 44, true}},
        {"a key repeated by the satellite's server", repeated, {}, {0, 0, true}},
        {"a key repeated by the host's server while home", joined({keys(0, 100), keys(140, 300)}),
         joined({keys(100, 120), {typed[119], typed[119]}, keys(120, 140)}), {0, 40, true}},
        {"one stray press on the satellite", strayOnSatellite, {}, {1, 0, true}},
        {"one key on neither computer", oneMissing, {}, {1, 0, true}},
        {"keys home that reached neither computer", joined({keys(0, 100), keys(140, 300)}), keys(100, 130),
         {10, 30, true}},
        {"16 keys on neither computer", joined({keys(0, 100), keys(116, 300)}), {}, {16, 0, true}},
        {"21 keys on neither computer", joined({keys(0, 100), keys(121, 300)}), {}, {21, 0, true}},
        {"40 keys on neither computer", joined({keys(0, 100), keys(140, 300)}), {}, {40, 0, true}},
        {"21 keys on neither computer right before control comes home, then back",
         joined({keys(0, 150), keys(220, 300)}), keys(171, 220), {21, 49, true}},
        {"the last keys reach the satellite after 21 on neither and a lapse",
         joined({keys(0, 230), keys(290, 300)}), keys(251, 290), {21, 39, true}},
        {"after a gap the key before it comes again", joined({keys(0, 100), keys(sameAgain, 300)}), {},
         {sameAgain - 100, 0, true}},
        {"a key pressed on both computers", keys(0, 300), {typed[150]}, {1, 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TypedKeysSeen seen = followTypedKeys(typed, c.onSatellite, c.onHost);
        EXPECT_EQ(seen.lost, c.expected.lost);
        EXPECT_EQ(seen.home, c.expected.home);
        EXPECT_EQ(seen.lastOnSatellite, c.expected.lastOnSatellite);
    }
}

TEST(TypedKeys, TheOrderHasNoThreeKeysInARowTwice) {
    const std::vector<int> typed = typingOrder(3000);
    ASSERT_EQ(typed.size(), 3000u);
    std::set<std::vector<int>> threes;
    for (std::size_t i = 0; i + 2 < typed.size(); ++i) {
        EXPECT_TRUE(typed[i] != typed[i + 1] && typed[i + 1] != typed[i + 2]) << "a key follows itself at " << i;
        EXPECT_TRUE(threes.insert({typed[i], typed[i + 1], typed[i + 2]}).second) << "at " << i;
    }
}

}  // namespace
}  // namespace veltrin::testing_system

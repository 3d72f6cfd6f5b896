// The loaded test's judgement of where each typed key went, on streams made up here: no rig.

#include <gtest/gtest.h>

#include <vector>

#include "System/InputLatency.hpp"

namespace veltrin::testing_system {
namespace {

// The loaded test types these in turn, so every sixteenth key is the same.
constexpr int cycle[] = {38, 39, 40, 41, 42, 43, 44, 45, 46, 52, 53, 54, 55, 56, 57, 58};

std::vector<int> keys(int from, int to) {
    std::vector<int> typed;
    for (int i = from; i < to; ++i) typed.push_back(cycle[i % std::size(cycle)]);
    return typed;
}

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
    repeated.insert(repeated.begin() + 120, {cycle[119 % 16], cycle[119 % 16], cycle[119 % 16]});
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
         joined({keys(100, 120), {cycle[119 % 16], cycle[119 % 16]}, keys(120, 140)}), {0, 40, true}},
        {"one stray press on the satellite", strayOnSatellite, {}, {1, 0, true}},
        {"one key on neither computer", oneMissing, {}, {1, 0, true}},
        {"keys home that reached neither computer", joined({keys(0, 100), keys(140, 300)}), keys(100, 130),
         {10, 30, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TypedKeysSeen seen = followTypedKeys(typed, c.onSatellite, c.onHost);
        EXPECT_EQ(seen.lost, c.expected.lost);
        EXPECT_EQ(seen.home, c.expected.home);
        EXPECT_EQ(seen.lastOnSatellite, c.expected.lastOnSatellite);
    }
}

}  // namespace
}  // namespace veltrin::testing_system

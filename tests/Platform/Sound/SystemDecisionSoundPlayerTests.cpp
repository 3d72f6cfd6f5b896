#include "Platform/Sound/SystemDecisionSoundPlayer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace veltrin {
namespace {

// The test machine has no sound server: every request is tried on the player's thread and
// fails quietly; the caller never waits for it, and destruction ends the thread.
TEST(SystemDecisionSoundPlayer, PlaysOffTheCallersThreadAndFailsQuietlyWithoutASoundServer) {
    SystemDecisionSoundPlayer player;
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < 50; ++index) player.playDecisionSound();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player.attempts() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(player.attempts(), 1);
    EXPECT_LE(player.attempts(), 50);  // requests made while one waits are merged
    EXPECT_LE(player.failures(), player.attempts());
}

TEST(SystemDecisionSoundPlayer, DestroyedWithoutEverPlaying) {
    SystemDecisionSoundPlayer player;
}

}  // namespace
}  // namespace veltrin

#include "VeltrinRovoriApp/ClipboardSecretCleaner.hpp"

#include <gtest/gtest.h>

#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin {
namespace {

struct CleanerRig {
    ManualRuntimeScheduler main;
    std::shared_ptr<InMemorySecretPasteboard> pasteboard = std::make_shared<InMemorySecretPasteboard>();
    std::shared_ptr<ClipboardSecretCleaner> cleaner =
        ClipboardSecretCleaner::make(pasteboard, std::make_shared<TimerClipboardCleanupScheduler>(main));
};

TEST(ClipboardSecretCleaner, ClearsAfterAMinute) {
    CleanerRig rig;
    ASSERT_TRUE(rig.cleaner->copy("VT2-secret"));
    EXPECT_EQ(rig.pasteboard->currentString(), "VT2-secret");
    rig.main.advance(59999);
    EXPECT_EQ(rig.pasteboard->currentString(), "VT2-secret");
    rig.main.advance(1);
    EXPECT_EQ(rig.pasteboard->currentString(), std::nullopt);
    EXPECT_FALSE(rig.cleaner->hasPendingCleanup());
}

TEST(ClipboardSecretCleaner, LeavesWhatSomeoneElseCopied) {
    CleanerRig rig;
    ASSERT_TRUE(rig.cleaner->copy("VT2-secret"));
    rig.pasteboard->copyFromElsewhere("VT2-secret");  // same text, but a change
    rig.main.advance(60000);
    EXPECT_EQ(rig.pasteboard->currentString(), "VT2-secret");
}

TEST(ClipboardSecretCleaner, OnlyTheLastCopysCleanupRuns) {
    CleanerRig rig;
    ASSERT_TRUE(rig.cleaner->copy("VT2-one"));
    rig.main.advance(30000);
    ASSERT_TRUE(rig.cleaner->copy("VT2-two"));
    rig.main.advance(30000);  // the first copy's minute
    EXPECT_EQ(rig.pasteboard->currentString(), "VT2-two");
    rig.main.advance(30000);
    EXPECT_EQ(rig.pasteboard->currentString(), std::nullopt);
    EXPECT_EQ(rig.main.pendingCount(), 0U);
}

TEST(ClipboardSecretCleaner, ARefusedWriteLeavesTheClipboardCleared) {
    CleanerRig rig;
    rig.pasteboard->copyFromElsewhere("earlier");
    rig.pasteboard->refusesWrites = true;
    EXPECT_FALSE(rig.cleaner->copy("VT2-secret"));
    EXPECT_EQ(rig.pasteboard->currentString(), std::nullopt);
    EXPECT_FALSE(rig.cleaner->hasPendingCleanup());
}

TEST(ClipboardSecretCleaner, AGoneCleanerDoesNothing) {
    CleanerRig rig;
    ASSERT_TRUE(rig.cleaner->copy("VT2-secret"));
    rig.cleaner.reset();
    rig.main.advance(60000);
    EXPECT_EQ(rig.pasteboard->currentString(), "VT2-secret");
}

}  // namespace
}  // namespace veltrin

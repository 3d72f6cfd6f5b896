#include "VeltrinRuntime/QueuedJournalWriter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrin {
namespace {

using Kind = JournalEntry::Kind;

// A slow disk that can fill up: each write takes a millisecond, and writes fail once
// `fullAfter` entries are on it.
class SlowDisk final : public JournalWriting {
public:
    std::expected<void, JournalError> append(const JournalEntry& entry) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard guard(lock_);
        if (fullAfter && entries_.size() >= *fullAfter) return std::unexpected(JournalError(JournalFileError{"write", 28}));
        entries_.push_back(entry);
        return {};
    }
    std::expected<std::vector<JournalEntry>, JournalError> readEntries() override {
        std::lock_guard guard(lock_);
        return entries_;
    }
    std::optional<std::size_t> fullAfter;

private:
    std::mutex lock_;
    std::vector<JournalEntry> entries_;
};

std::vector<double> times(const std::vector<JournalEntry>& entries) {
    std::vector<double> out;
    for (const JournalEntry& entry : entries) out.push_back(entry.tsMs);
    return out;
}

// Queued and waited-for appends land in the order given, a read sees every entry queued before
// it, and a writer dropped right after queueing loses none.
TEST(QueuedJournalWriter, EntriesLandInTheOrderGivenAndNoneIsLostWhenTheWriterGoes) {
    auto disk = std::make_shared<SlowDisk>();
    std::vector<double> expected;
    {
        QueuedJournalWriter writer(disk);
        for (int i = 1; i <= 20; ++i) {
            const JournalEntry entry(i, i == 10 ? Kind::sessionEnd : Kind::heartbeat);
            if (i == 10) {
                ASSERT_TRUE(writer.append(entry).has_value());
            } else {
                ASSERT_TRUE(writer.appendWithoutWaiting(entry, [](const JournalError&) { ADD_FAILURE(); }));
            }
            expected.push_back(i);
            if (i == 15) EXPECT_EQ(times(*writer.readEntries()), expected);
        }
        for (int i = 21; i <= 30; ++i) {
            writer.appendWithoutWaiting(JournalEntry(i, Kind::heartbeat), {});
            expected.push_back(i);
        }
    }
    EXPECT_EQ(times(*disk->readEntries()), expected);
}

// Once a write failed, nothing later reaches the disk, queued or waited for, so the file never
// holds an entry whose predecessor was lost; each queued failure is told with the disk's error.
TEST(QueuedJournalWriter, AfterAFailedWriteNoLaterEntryIsWritten) {
    auto disk = std::make_shared<SlowDisk>();
    disk->fullAfter = 2;
    QueuedJournalWriter writer(disk);
    std::mutex lock;
    std::vector<std::string> failures;
    for (int i = 1; i <= 4; ++i) {
        writer.appendWithoutWaiting(JournalEntry(i, Kind::heartbeat), [&](const JournalError& error) {
            std::lock_guard guard(lock);
            failures.push_back(description(error));
        });
    }
    writer.waitForAppends();
    disk->fullAfter.reset();  // the disk has room again, but the journal stays halted
    const auto waited = writer.append(JournalEntry(5, Kind::sessionEnd));
    writer.waitForAppends();
    EXPECT_EQ(times(*disk->readEntries()), (std::vector<double>{1, 2}));
    ASSERT_EQ(failures.size(), 2u);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(description(waited.error()), failures.front());
    EXPECT_EQ(failures.front(), failures.back());
}

}  // namespace
}  // namespace veltrin

#include "VeltrinRuntime/FileJournalWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using configuration_test::TemporaryFolder;
using configuration_test::writeFile;
using Kind = JournalEntry::Kind;

JournalEntry switchAt(double tsMs) {
    return JournalEntry(tsMs, Kind::switchDecision, "6f1c2b1e-8a3d-4c55-9e0f-2d7b7a1c9e42", "host", "satellite", 180.5,
                        false);
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileJournalWriter, TouchesNoFileUntilItAppendsAndReadsBackWhatItWrote) {
    TemporaryFolder folder;
    const auto file = folder / "Veltrin" / "journal.jsonl";
    FileJournalWriter writer(file);
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
    auto empty = writer.readEntries();
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    const std::vector<JournalEntry> written{JournalEntry(1, Kind::sessionStart), switchAt(2),
                                            JournalEntry(3, Kind::heartbeat)};
    for (const auto& entry : written) ASSERT_TRUE(writer.append(entry).has_value());
    auto read = writer.readEntries();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, written);
    // Another writer on the same file sees the same journal.
    EXPECT_EQ(FileJournalWriter(file).readEntries(), read);
}

TEST(FileJournalWriter, MendsATornTailBeforeAppending) {
    TemporaryFolder folder;
    const auto file = folder / "journal.jsonl";
    const std::string whole = *encodeJournalLine(JournalEntry(1, Kind::sessionStart)) + "\n";
    const std::string lastWithoutFeed = *encodeJournalLine(JournalEntry(2, Kind::heartbeat));
    struct Case {
        std::string tail;
        std::vector<double> expectedTimes;
    };
    const std::vector<Case> cases{
        {"{\"kind\":\"heart", {1, 5}},               // cut off mid-line: dropped
        {lastWithoutFeed, {1, 2, 5}},                 // a whole entry without its line feed: kept
        {lastWithoutFeed + std::string(4, '\0'), {1, 2, 5}},  // NUL padding from a lost write
    };
    for (const auto& c : cases) {
        writeFile(file, whole + c.tail);
        FileJournalWriter writer(file);
        // The reader ignores the torn piece or takes the whole entry.
        ASSERT_TRUE(writer.readEntries().has_value());
        ASSERT_TRUE(writer.append(JournalEntry(5, Kind::heartbeat)).has_value());
        auto read = writer.readEntries();
        ASSERT_TRUE(read.has_value()) << description(read.error());
        std::vector<double> times;
        for (const auto& entry : *read) times.push_back(entry.tsMs);
        EXPECT_EQ(times, c.expectedTimes) << c.tail;
        EXPECT_EQ(contents(file).back(), '\n');
    }
}

TEST(FileJournalWriter, ReportsAFileThatCannotBeWrittenOrRead) {
    TemporaryFolder folder;
    // The journal's path is a folder.
    const auto file = folder / "journal.jsonl";
    std::filesystem::create_directory(file);
    FileJournalWriter writer(file);
    auto appended = writer.append(switchAt(1));
    ASSERT_FALSE(appended.has_value());
    EXPECT_TRUE(std::holds_alternative<JournalFileError>(appended.error()));
    EXPECT_FALSE(writer.readEntries().has_value());
    // A complete line that does not decode fails the read, naming the line.
    writeFile(folder / "bad.jsonl", *encodeJournalLine(switchAt(1)) + "\nnot json\n");
    auto bad = FileJournalWriter(folder / "bad.jsonl").readEntries();
    ASSERT_FALSE(bad.has_value());
    ASSERT_TRUE(std::holds_alternative<JournalLineError>(bad.error()));
    EXPECT_EQ(std::get<JournalLineError>(bad.error()).lineNumber, 2U);
}

TEST(FileJournalWriterConcurrency, AppendsFromManyThreadsNeverInterleave) {
    TemporaryFolder folder;
    const auto file = folder / "journal.jsonl";
    FileJournalWriter writer(file);
    constexpr int threads = 4;
    constexpr int perThread = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&writer, t] {
            for (int i = 0; i < perThread; ++i) {
                EXPECT_TRUE(writer.append(switchAt(t * perThread + i)).has_value());
                if (i % 25 == 0) {
                    EXPECT_TRUE(writer.readEntries().has_value());
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    auto read = writer.readEntries();
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), static_cast<std::size_t>(threads * perThread));
    std::vector<bool> seen(threads * perThread, false);
    for (const auto& entry : *read) seen[static_cast<std::size_t>(entry.tsMs)] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), threads * perThread);
}

}  // namespace
}  // namespace veltrin

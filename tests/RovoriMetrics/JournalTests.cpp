#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HeapUse.hpp"
#include "RovoriMetrics/GateCalculator.hpp"
#include "RovoriMetrics/GateReportAccumulator.hpp"
#include "RovoriMetrics/Journal.hpp"
#include "RovoriMetrics/JournalGateReport.hpp"
#include "RovoriMetrics/JournalLineDecoder.hpp"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using Kind = JournalEntry::Kind;
using Reason = JournalEntry::InputAuthorityReason;

class JournalTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "journal-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path file() const { return folder_ / Journal::fileName; }

    void writeFile(const std::string& bytes) const {
        std::ofstream out(file(), std::ios::binary);
        out << bytes;
    }
    std::string fileContent() const {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder_;
};

JournalEntry heartbeat(double ts) { return JournalEntry(ts, Kind::heartbeat); }

JournalEntry fullSwitch() {
    return JournalEntry(1234.5, Kind::switchDecision, "6f1c2b1e-8a3d-4c55-9e0f-2d7b7a1c9e42", "host", "satellite",
                        312.25, true, Reason::gaze);
}

TEST(JournalEntryTest, RawValues) {
    const std::vector<std::pair<Kind, std::string>> kinds = {
        {Kind::sessionStart, "session_start"}, {Kind::heartbeat, "heartbeat"}, {Kind::sessionEnd, "session_end"},
        {Kind::switchDecision, "switch"},      {Kind::falseMark, "false_mark"}, {Kind::inputAuthority, "input_authority"},
    };
    for (const auto& [kind, raw] : kinds) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(journalKindFromRawValue(raw), kind);
    }
    const std::vector<std::pair<Reason, std::string>> reasons = {
        {Reason::committed, "committed"},   {Reason::userRequest, "user_request"},
        {Reason::panic, "panic"},           {Reason::secureInput, "secure_input"},
        {Reason::locked, "locked"},         {Reason::permission, "permission"},
        {Reason::helper, "helper"},         {Reason::selfTest, "self_test"},
        {Reason::network, "network"},       {Reason::lease, "lease"},
        {Reason::tap, "tap"},               {Reason::protocolViolation, "protocol_violation"},
        {Reason::gaze, "gaze"},             {Reason::lifecycle, "lifecycle"},
    };
    for (const auto& [reason, raw] : reasons) {
        EXPECT_EQ(rawValue(reason), raw);
        EXPECT_EQ(inputAuthorityReasonFromRawValue(raw), reason);
    }
    EXPECT_EQ(journalKindFromRawValue("switchDecision"), std::nullopt);
    EXPECT_EQ(inputAuthorityReasonFromRawValue("Panic"), std::nullopt);
}

TEST(JournalEntryTest, LineCoding) {
    EXPECT_EQ(encodeJournalLine(heartbeat(5)).value(), R"({"kind":"heartbeat","tsMs":5.0})");
    const JournalEntry full = fullSwitch();
    EXPECT_EQ(decodeJournalLine(encodeJournalLine(full).value()), full);

    // Keys in any order, unknown keys of any shape ignored, null optionals absent, integer times.
    auto decoded = decodeJournalLine(
        R"( {"extra":{"nested":[1,{"kind":7}]},"latencyMs":null,"kind":"false_mark","decisionID":"x","tsMs":17} )");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, JournalEntry(17, Kind::falseMark, "x"));

    for (double bad : {NAN, INFINITY}) {
        JournalEntry e = full;
        e.latencyMs = bad;
        EXPECT_EQ(encodeJournalLine(e).error(), json::JsonWriteError::nonFiniteNumber);
        e = heartbeat(bad);
        EXPECT_EQ(encodeJournalLine(e).error(), json::JsonWriteError::nonFiniteNumber);
    }
}

TEST(JournalEntryTest, DecodeErrors) {
    struct Case {
        std::string line;
        JournalDecodeError error;
    };
    const std::vector<Case> cases = {
        {R"({"tsMs":1,"ki)", JournalDecodeError::malformedJson},
        {"", JournalDecodeError::malformedJson},
        {" ", JournalDecodeError::malformedJson},
        {std::string("\0\0\0", 3), JournalDecodeError::malformedJson},
        {R"({"tsMs":1,"kind":"heartbeat"} {})", JournalDecodeError::malformedJson},
        {R"({"tsMs":1,"kind":"heartbeat"}x)", JournalDecodeError::malformedJson},
        {R"({"tsMs":1,"kind":"heartbeat","to":"caf)" "\xC3" R"("})", JournalDecodeError::malformedJson},
        {R"({"tsMs":1,"kind":"heartbeat","other":"caf)" "\xC3" R"("})", JournalDecodeError::malformedJson},
        {R"({"tsMs":1,"kind":"heartbeat",})", JournalDecodeError::malformedJson},
        {R"({"tsMs":01,"kind":"heartbeat"})", JournalDecodeError::malformedJson},
        {std::string(100, '[') + std::string(100, ']'), JournalDecodeError::notAnObject},
        {"[]", JournalDecodeError::notAnObject},
        {"17", JournalDecodeError::notAnObject},
        {"null", JournalDecodeError::notAnObject},
        {R"({"kind":"heartbeat"})", JournalDecodeError::missingField},
        {R"({"tsMs":1})", JournalDecodeError::missingField},
        {R"({"tsMs":"1","kind":"heartbeat"})", JournalDecodeError::wrongType},
        {R"({"tsMs":null,"kind":"heartbeat"})", JournalDecodeError::wrongType},
        {R"({"tsMs":1e999,"kind":"heartbeat"})", JournalDecodeError::malformedJson},  // out of range
        {R"({"tsMs":1,"kind":3})", JournalDecodeError::wrongType},
        {R"({"tsMs":1,"kind":"heartbeat","duringTyping":1})", JournalDecodeError::wrongType},
        {R"({"tsMs":1,"kind":"heartbeat","latencyMs":"5"})", JournalDecodeError::wrongType},
        {R"({"tsMs":1,"kind":"heartbeat","decisionID":5})", JournalDecodeError::wrongType},
        {R"({"tsMs":1,"kind":"heartbeat","from":{}})", JournalDecodeError::wrongType},
        {R"({"tsMs":1,"kind":"heartbeat","to":[]})", JournalDecodeError::wrongType},
        {R"({"tsMs":1,"kind":"beat"})", JournalDecodeError::unknownKind},
        {R"({"tsMs":1,"kind":"heartbeat","inputAuthorityReason":"bored"})", JournalDecodeError::unknownReason},
    };
    for (const Case& c : cases) {
        auto decoded = decodeJournalLine(c.line);
        ASSERT_FALSE(decoded) << c.line;
        EXPECT_EQ(description(decoded.error()), description(c.error)) << c.line;
    }
}

// Lines as this program writes them take a shortcut past the JSON parser, also straight into a
// report; every line, written or not, decodes as the parser alone decodes it, and the report of
// the shortcut's views is the report of the parser's entries.
TEST(JournalEntryTest, WrittenLinesDecodeAsTheParserDecodesThem) {
    std::vector<std::string> lines;
    for (const JournalEntry& e : {heartbeat(5), fullSwitch(), JournalEntry(-0.0, Kind::falseMark, "x"),
                                  JournalEntry(2000, Kind::falseMark, fullSwitch().decisionID),
                                  JournalEntry(1e300, Kind::sessionEnd), JournalEntry(0.1, Kind::sessionStart),
                                  JournalEntry(123456789012345.0, Kind::switchDecision, "", "host", "satellite",
                                               1e-300, false),
                                  JournalEntry(7, Kind::inputAuthority, std::nullopt, "idle", "active", std::nullopt,
                                               std::nullopt, JournalEntry::InputAuthorityReason::protocolViolation)}) {
        lines.push_back(encodeJournalLine(e).value());
        EXPECT_TRUE(JournalLineDecoder::decodeWritten(lines.back())) << "not taken by the shortcut: " << lines.back();
    }
    const std::vector<std::string> others = {
        R"({"kind":"heartbeat","tsMs":-0})",
        R"({"kind":"heartbeat","tsMs":-0.0})",
        R"({"kind":"heartbeat","tsMs":1E5})",
        R"({"kind":"heartbeat","tsMs":1e-3})",
        R"({"kind":"heartbeat","tsMs":2.5E+2})",
        R"({"kind":"heartbeat","tsMs":123456789012345678})",
        R"({"kind":"heartbeat","tsMs":999999999999999})",
        R"({"kind":"heartbeat","tsMs":1e-400})",
        R"({"kind":"heartbeat","tsMs":1e400})",
        R"({"kind":"heartbeat","tsMs":0.30000000000000000000000000000001})",
        R"({"kind":"heartbeat","tsMs":01})",
        R"({"kind":"heartbeat","tsMs":1.})",
        R"({"kind":"heartbeat","tsMs":.5})",
        R"({"kind":"heartbeat","tsMs":+1})",
        R"({"kind":"heartbeat","tsMs":1e})",
        R"({"kind":"heartbeat","tsMs":-})",
        R"({"kind":"heartbeat","tsMs":1,"tsMs":2})",
        R"({"tsMs":1,"kind":"heartbeat"})",
        R"({"kind":"heartbeat","tsMs":1} )",
        R"({"kind":"heartbeat","tsMs":1)",
        R"({"kind":"heartbeat","tsMs":1,})",
        R"({"kind":"heartbeat","tsMs":1})",
        R"({"decisionID":"café","kind":"switch","tsMs":1})",
        R"({"decisionID":"a\/b","kind":"switch","tsMs":1})",
        "{\"decisionID\":\"caf\xC3\xA9\",\"kind\":\"switch\",\"tsMs\":1}",
        "{\"decisionID\":\"caf\xC3\",\"kind\":\"switch\",\"tsMs\":1}",
        "{\"decisionID\":\"a\tb\",\"kind\":\"switch\",\"tsMs\":1}",
        "{\"decisionID\":\"a\x7f\",\"kind\":\"switch\",\"tsMs\":1}",
        R"({"decisionID":null,"kind":"switch","tsMs":1})",
        R"({"decisionID":"a quote " inside","kind":"switch","tsMs":1})",
        R"({"duringTyping":tru,"kind":"switch","tsMs":1})",
        R"({"duringTyping":1,"kind":"switch","tsMs":1})",
        R"({"extra":1,"kind":"switch","tsMs":1})",
        R"({"kind":"beat","tsMs":1})",
        R"({"inputAuthorityReason":"bored","kind":"input_authority","tsMs":1})",
        R"({"kind":"heartbeat"})",
        R"({"kind":"heartbeat","latencyMs":"5","tsMs":1})",
        R"({"from":"a very long owner name past eight bytes","kind":"switch","tsMs":1})",
        R"({"kind":"heartbeat","tsMs":1}x)",
        R"({})",
        "",
    };
    lines.insert(lines.end(), others.begin(), others.end());
    JournalLineDecoder decoder;
    // Inside one session, so the switches count.
    std::vector<JournalEntry> parsedEntries{JournalEntry(0, Kind::sessionStart)};
    GateReportAccumulator fromViews;
    fromViews.add(parsedEntries.front());
    for (const std::string& line : lines) {
        const auto shortcut = decoder.decode(line);
        const auto parsed = decoder.decodeWithParser(line);
        EXPECT_EQ(shortcut.has_value(), parsed.has_value()) << line;
        if (shortcut && parsed) {
            EXPECT_EQ(*shortcut, *parsed) << line;
            EXPECT_EQ(std::signbit(shortcut->tsMs), std::signbit(parsed->tsMs)) << line;
        } else if (!shortcut && !parsed) {
            EXPECT_EQ(description(shortcut.error()), description(parsed.error())) << line;
        }
        if (!parsed) continue;
        parsedEntries.push_back(*parsed);
        if (const auto view = JournalLineDecoder::decodeWritten(line)) {
            fromViews.add(*view);
        } else {
            fromViews.add(*parsed);
        }
    }
    EXPECT_EQ(fromViews.report(), GateCalculator::compute(parsedEntries));
    EXPECT_EQ(fromViews.report().latencySamples, 2);
}

TEST_F(JournalTest, AppendCreatesFolderAndFilePrivately) {
    const fs::path nested = folder_ / "a" / "b" / Journal::fileName;
    Journal journal(nested);
    ASSERT_TRUE(journal.append(heartbeat(1)));
    ASSERT_TRUE(journal.append(fullSwitch()));

    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder_ / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(nested.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::ifstream in(nested, std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(content.substr(0, content.find('\n') + 1), "{\"kind\":\"heartbeat\",\"tsMs\":1.0}\n");
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2);
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(Journal::read(nested).value(), (std::vector<JournalEntry>{heartbeat(1), fullSwitch()}));
}

TEST_F(JournalTest, ReadSkipsBlankLinesAndAcceptsAnUnterminatedLastLine) {
    EXPECT_EQ(Journal::read(file()).value(), std::vector<JournalEntry>{});  // no file yet
    writeFile("\n{\"tsMs\":1,\"kind\":\"heartbeat\"}\n\n\n{\"kind\":\"heartbeat\",\"tsMs\":2}");
    EXPECT_EQ(Journal::read(file()).value(), (std::vector<JournalEntry>{heartbeat(1), heartbeat(2)}));
}

TEST_F(JournalTest, BlankLinesReserveNoMemory) {
    // Blank lines make no entries, so they must not make room for any: a large file of them
    // once reserved an entry per line feed, gigabytes before the first line was decoded.
    std::string content(4 << 20, '\n');
    content += "{\"tsMs\":1,\"kind\":\"heartbeat\"}\n";
    content += std::string(1 << 20, '\n');
    writeFile(content);
    const auto read = Journal::read(file());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::vector<JournalEntry>{heartbeat(1)});
    EXPECT_LT(read->capacity(), 64u);
}

// Also for the file's report, whose reading ends early at a mark naming no recent switch and
// reads the marks again: the error is the first bad line's, not that of a bad mark further on.
TEST_F(JournalTest, ACompleteBadLineFailsTheWholeRead) {
    const std::string farMark = encodeJournalLine(JournalEntry(0, Kind::falseMark, "gone")).value() + "\n";
    const std::string badMark = "{\"tsMs\":4,\"kind\":\"false_mark\",\"decisionID\":5}\n";
    for (const std::string& bad : {std::string(R"({"tsMs":3,"kind":"nap"})"), std::string("{\"tsMs\":1,\"ki"),
                                   std::string("\0\0", 2)}) {
        for (const std::string& before : {std::string(), farMark}) {
            writeFile(before + "{\"tsMs\":1,\"kind\":\"heartbeat\"}\n\n" + bad + "\n{\"tsMs\":2,\"kind\":\"heartbeat\"}\n" +
                      badMark);
            auto read = Journal::read(file());
            ASSERT_FALSE(read);
            ASSERT_TRUE(std::holds_alternative<JournalLineError>(read.error()));
            EXPECT_EQ(std::get<JournalLineError>(read.error()).lineNumber, before.empty() ? 3u : 4u)
                << description(read.error());
            auto report = readJournalGateReport(file());
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error(), read.error()) << description(report.error());
        }
    }
}

// An append cut short leaves an unterminated piece. Reading ignores it unless it is a whole
// entry; the next append mends it, and nothing complete is lost.
TEST_F(JournalTest, TornTailIsMended) {
    const std::string one = "{\"tsMs\":1,\"kind\":\"heartbeat\"}\n";
    const std::string two = "{\"tsMs\":2,\"kind\":\"heartbeat\"}";
    struct Case {
        const char* name;
        std::string content;
        std::vector<JournalEntry> before;  // what a read gives before the next append
        std::string mended;                // the file just before the new line
    };
    const std::vector<Case> cases = {
        {"fragment of a line", one + "{\"tsMs\":1,\"ki", {heartbeat(1)}, one},
        {"fragment without any complete line", "{\"tsMs\":1,\"ki", {}, ""},
        {"NUL bytes after the last line", one + std::string(8, '\0'), {heartbeat(1)}, one},
        {"nothing but NUL bytes", std::string(8, '\0'), {}, ""},
        {"whole entry without its line feed", one + two, {heartbeat(1), heartbeat(2)}, one + two + "\n"},
        {"whole entry followed by NUL bytes", one + two + std::string(5, '\0'), {heartbeat(1), heartbeat(2)},
         one + two + "\n"},
        {"whole entry with trailing blanks", one + two + "  ", {heartbeat(1), heartbeat(2)}, one + two + "  \n"},
        {"intact file", one, {heartbeat(1)}, one},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.content);
        EXPECT_EQ(Journal::read(file()).value(), c.before);

        Journal journal(file());
        ASSERT_TRUE(journal.append(heartbeat(9)));
        const std::string newLine = encodeJournalLine(heartbeat(9)).value() + "\n";
        EXPECT_EQ(fileContent(), c.mended + newLine);
        std::vector<JournalEntry> after = c.before;
        after.push_back(heartbeat(9));
        EXPECT_EQ(Journal::read(file()).value(), after);
    }
}

// A line far longer than any entry is damage: it is passed over without being held, and fails
// the read like any bad line; unterminated at the end it is ignored, and the next append cuts
// it off without reading it whole.
TEST_F(JournalTest, AnOverlongLineIsNeverHeldWhole) {
    const std::string one = "{\"tsMs\":1,\"kind\":\"heartbeat\"}\n";
    const std::string two = "{\"tsMs\":2,\"kind\":\"heartbeat\"}\n";
    // An entry by its shape, held up only by its size.
    const std::string huge = "{\"tsMs\":3,\"kind\":\"heartbeat\",\"x\":\"" + std::string(4 << 20, 'a') + "\"}";
    constexpr std::size_t heapBound = 2u << 20;  // the read's 1 MiB chunk and one line at most

    writeFile(one + huge + "\n" + two);
    {
        const test::HeapPeak peak;
        auto read = Journal::read(file());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), JournalError{(JournalLineError{2, JournalDecodeError::lineTooLong})})
            << description(read.error());
        EXPECT_LT(peak.bytes(), heapBound);
    }
    // Just within the bound is still a line.
    const std::string longest = "{\"tsMs\":3,\"kind\":\"heartbeat\",\"x\":\"" +
                                std::string(Journal::maxLineBytes - 36, 'a') + "\"}";
    ASSERT_EQ(longest.size(), Journal::maxLineBytes);
    writeFile(one + longest + "\n" + two);
    EXPECT_EQ(Journal::read(file()).value(), (std::vector<JournalEntry>{heartbeat(1), heartbeat(3), heartbeat(2)}));

    writeFile(one + two + huge);
    {
        const test::HeapPeak peak;
        EXPECT_EQ(Journal::read(file()).value(), (std::vector<JournalEntry>{heartbeat(1), heartbeat(2)}));
        EXPECT_LT(peak.bytes(), heapBound);
    }
    {
        const test::HeapPeak peak;
        ASSERT_TRUE(Journal(file()).append(heartbeat(9)));
        EXPECT_LT(peak.bytes(), heapBound);
    }
    EXPECT_EQ(fileContent(), one + two + encodeJournalLine(heartbeat(9)).value() + "\n");
}

// The file's report reads the marks first, so a mark counts however far from its switch and
// however its kind is spelt; marks close after their switches need one pass, with lines taken as
// views of the reader's buffer wherever its chunks end.
TEST_F(JournalTest, TheFilesGateReportCountsEveryMark) {
    std::vector<JournalEntry> entries{JournalEntry(0, Kind::sessionStart)};
    for (int i = 0; i < 100; ++i) {
        entries.push_back(JournalEntry(1000.0 * (i + 1), Kind::switchDecision, "s" + std::to_string(i), "host",
                                       "satellite", 100.0 + i, false));
    }
    entries.push_back(JournalEntry(200000, Kind::sessionEnd));
    std::string head;
    for (const JournalEntry& e : entries) head += encodeJournalLine(e).value() + "\n";
    const std::string closeMarks = encodeJournalLine(JournalEntry(300000, Kind::falseMark, "s99")).value() + "\n" +
                                   encodeJournalLine(JournalEntry(300001, Kind::falseMark, "s40")).value() + "\n";
    // The head with blank lines before its last switch, so that its line ends `past` bytes after
    // the reader's first 1 MiB chunk, and before the close marks, so the first of them ends 10
    // bytes into the third: by then the switches' lines have been read over.
    auto lastSwitchAtChunkEnd = [&](std::size_t past) {
        const std::string last = encodeJournalLine(entries[100]).value() + "\n";
        const std::string end = encodeJournalLine(entries[101]).value() + "\n";
        const std::string before = head.substr(0, head.size() - last.size() - end.size());
        const std::string first = encodeJournalLine(JournalEntry(300000, Kind::falseMark, "s40")).value() + "\n";
        const std::string second = encodeJournalLine(JournalEntry(300001, Kind::falseMark, "s99")).value() + "\n";
        std::string content = before + std::string((1u << 20) + past - before.size() - last.size(), '\n') + last + end;
        content += std::string((2u << 20) + 10 - content.size() - first.size(), '\n');
        return content + first + second;
    };
    const std::string farMarks = "{\"tsMs\":300000,\"kind\":\"false_mark\",\"decisionID\":\"s1\"}\n"
                                 "{\"tsMs\":300001,\"kind\":\"false\\u005fmark\",\"decisionID\":\"s2\"}\n";
    struct Case {
        const char* name;
        std::string content;
        bool closeMarks;
    };
    const std::vector<Case> cases = {
        {"marks far after their switches, one spelt with an escape", head + farMarks, false},
        {"marks close after their switches", head + closeMarks, true},
        {"a switch ending the reader's chunk, its mark close after", lastSwitchAtChunkEnd(0), true},
        {"a switch across the reader's chunks, its mark close after", lastSwitchAtChunkEnd(10), true},
        // Blank lines up to just before the reader's 1 MiB chunk, so the first far mark spans two.
        {"a far mark across the reader's chunks", head + std::string((1u << 20) - 20 - head.size(), '\n') + farMarks,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.content);
        const auto all = Journal::read(file()).value();
        ASSERT_EQ(all.size(), entries.size() + 2);
        const auto streamed = readJournalGateReport(file());
        ASSERT_TRUE(streamed);
        EXPECT_EQ(streamed->report(), GateCalculator::compute(all));
        EXPECT_NEAR(streamed->report().unwantedSwitchesPerHour * streamed->report().hoursMeasured, 2, 1e-9);

        // One pass of views: the report keeps what it needs of a line once the line is gone.
        GateReportAccumulator onePass;
        JournalLineDecoder decoder;
        ASSERT_TRUE(Journal::forEachLine(file(), [&](std::string_view line) -> std::expected<bool, JournalDecodeError> {
            if (const auto view = JournalLineDecoder::decodeWritten(line)) {
                onePass.add(*view);
            } else {
                onePass.add(decoder.decode(line).value());
            }
            return true;
        }));
        EXPECT_EQ(onePass.mayMissMarkedSwitches(), !c.closeMarks);
        if (c.closeMarks) {
            EXPECT_EQ(onePass.report(), streamed->report());
        }
    }
}

// Latencies that share the 0.1 ms steps of the percentiles: the file is read once more to count
// those steps' microseconds, whether its marks follow their switches closely or not.
TEST_F(JournalTest, TheFilesPercentilesAreItsLatenciesWhereMicrosecondsShareAStep) {
    std::string head = encodeJournalLine(JournalEntry(0, Kind::sessionStart)).value() + "\n";
    for (int i = 0; i < 200; ++i) {
        // 120 in the step from 1,234.5 ms, two to each of its first 60 microseconds; 80 from 1,400 ms.
        const int micros = i < 120 ? 1'234'500 + i % 60 : 1'400'000 + i % 40;
        head += encodeJournalLine(JournalEntry(1000.0 * (i + 1), Kind::switchDecision, "s" + std::to_string(i),
                                               "host", "satellite", micros / 1000.0, false))
                    .value() +
                "\n";
    }
    head += encodeJournalLine(JournalEntry(3'600'000, Kind::sessionEnd)).value() + "\n";
    for (const std::string& marks : {encodeJournalLine(JournalEntry(3'600'001, Kind::falseMark, "s199")).value(),
                                     encodeJournalLine(JournalEntry(3'600'001, Kind::falseMark, "s3")).value()}) {
        writeFile(head + marks + "\n");
        const auto all = Journal::read(file()).value();
        const auto streamed = readJournalGateReport(file());
        ASSERT_TRUE(streamed);
        EXPECT_EQ(streamed->report(), GateCalculator::compute(all));
        EXPECT_EQ(streamed->report().latencyP50Ms, 1234.549);
        EXPECT_EQ(streamed->report().latencyP95Ms, 1400.034);
        EXPECT_NEAR(streamed->report().unwantedSwitchesPerHour * streamed->report().hoursMeasured, 1, 1e-9);

        // What one reading alone makes of it: the largest microsecond of each step.
        GateReportAccumulator oneReading;
        for (const JournalEntry& e : all) oneReading.add(e);
        EXPECT_EQ(oneReading.report().latencyP50Ms, 1234.559);
        EXPECT_EQ(oneReading.report().latencyP95Ms, 1400.039);
    }
}

TEST_F(JournalTest, RefusedAppendsLeaveTheFileAlone) {
    Journal journal(file());
    ASSERT_TRUE(journal.append(heartbeat(1)));
    const std::string before = fileContent();

    auto refused = journal.append(heartbeat(NAN));
    ASSERT_FALSE(refused);
    EXPECT_EQ(description(refused.error()), "encoding(nonFiniteNumber)");
    EXPECT_EQ(fileContent(), before);

    // A folder in the way of the file.
    Journal blocked(folder_ / "plain" / Journal::fileName);
    writeFile("");
    std::filesystem::rename(file(), folder_ / "plain");
    auto failed = blocked.append(heartbeat(1));
    ASSERT_FALSE(failed);
    ASSERT_TRUE(std::holds_alternative<JournalFileError>(failed.error()));
    EXPECT_EQ(std::get<JournalFileError>(failed.error()).code, ENOTDIR) << description(failed.error());
}

// Anything but a regular file at the journal's place is a damaged journal, refused at once:
// a FIFO no reader waits on, a device no append writes to.
TEST_F(JournalTest, AnythingButARegularFileIsRefusedAtOnce) {
    const fs::path fifo = folder_ / "fifo" / Journal::fileName;
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = folder_ / "device" / Journal::fileName;
    fs::create_directories(device.parent_path());
    fs::create_symlink("/dev/null", device);
    for (const fs::path& path : {fifo, device}) {
        auto reading = std::async(std::launch::async, [&path] { return Journal::read(path); });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Release the stuck reader before failing: a writer's open ends its wait.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the read waited: " << path;
            continue;
        }
        const auto read = reading.get();
        ASSERT_FALSE(read) << path;
        EXPECT_TRUE(std::holds_alternative<JournalFileError>(read.error())) << description(read.error());
        const auto appended = Journal(path).append(heartbeat(1));
        ASSERT_FALSE(appended) << path;
        EXPECT_TRUE(std::holds_alternative<JournalFileError>(appended.error())) << description(appended.error());
    }
}

// Lowers the largest file size this process may write to `bytes` for as long as it lives; a
// write past it fails with EFBIG (the signal it would also raise is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{bytes, saved_.rlim_max};
        applied_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool applied_ = false;
};

// A write that fails after part of the line went out leaves no torn line: the file is cut back
// to where the append began, and later appends go on from there.
TEST_F(JournalTest, AFailedWriteIsCutBack) {
    Journal journal(file());
    ASSERT_TRUE(journal.append(heartbeat(1)));
    const std::string before = fileContent();
    const std::size_t lineSize = encodeJournalLine(fullSwitch()).value().size() + 1;

    for (const std::size_t room : {std::size_t{0}, std::size_t{1}, lineSize / 2, lineSize - 1}) {
        SCOPED_TRACE(room);
        {
            const FileSizeLimit limit(before.size() + room);
            ASSERT_TRUE(limit.applied());
            auto failed = journal.append(fullSwitch());
            ASSERT_FALSE(failed);
            ASSERT_TRUE(std::holds_alternative<JournalFileError>(failed.error()));
            EXPECT_EQ(std::get<JournalFileError>(failed.error()).operation, "write");
            EXPECT_EQ(std::get<JournalFileError>(failed.error()).code, EFBIG) << description(failed.error());
        }
        EXPECT_EQ(fileContent(), before);
        EXPECT_EQ(Journal::read(file()).value(), std::vector<JournalEntry>{heartbeat(1)});
    }
    ASSERT_TRUE(journal.append(heartbeat(2)));
    EXPECT_EQ(Journal::read(file()).value(), (std::vector<JournalEntry>{heartbeat(1), heartbeat(2)}));
}

}  // namespace
}  // namespace veltrin

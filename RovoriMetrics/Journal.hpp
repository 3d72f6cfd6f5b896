#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "RovoriMetrics/JournalEntry.hpp"
#include "Toolkit/Json.hpp"

namespace veltrin {

// A system call on the journal file failed.
struct JournalFileError {
    std::string operation;  // "open", "read", "write", …
    int code = 0;           // errno
    bool operator==(const JournalFileError&) const = default;
};

// A complete line of the file does not decode.
struct JournalLineError {
    std::size_t lineNumber = 0;  // 1-based, counting every line feed
    JournalDecodeError error = JournalDecodeError::malformedJson;
    bool operator==(const JournalLineError&) const = default;
};

using JournalError = std::variant<JournalFileError, json::JsonWriteError, JournalLineError>;

// Case name with its detail, e.g. "file(open: No such file or directory)".
std::string description(const JournalError& error);

// The measurement journal: an append-only JSON Lines file, one entry per line, each line ended by
// a line feed. Takes no lock: its owner runs every append and read on one serial queue.
//
// A crash, a power loss or a full disk can leave the file ending in an unterminated piece. The
// next append mends it before writing: a piece that decodes as an entry gets its missing line
// feed, anything else (also anything longer than maxLineBytes, unread) is cut off. The reader
// ignores an unterminated final piece that does not decode or is too long; any complete bad line
// still fails the whole read.
class Journal {
public:
    static constexpr std::string_view fileName = "journal.jsonl";
    // No entry the program writes comes near this; a longer line is damage and is never held whole.
    static constexpr std::size_t maxLineBytes = 64 * 1024;

    explicit Journal(std::filesystem::path fileURL);

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::filesystem::path& fileURL() const { return fileURL_; }

    // Appends one line. Creates missing folders (0700) and the file (0600) when needed.
    std::expected<void, JournalError> append(const JournalEntry& entry);

    // Every entry in file order; an empty list when the file does not exist.
    static std::expected<std::vector<JournalEntry>, JournalError> read(const std::filesystem::path& fileURL);

    // Hands every entry to `use` in file order as it is decoded, holding only the current chunk
    // of the file, so a report over millions of lines needs no list of them. A line that does not
    // decode, or is longer than maxLineBytes, ends the reading with its error; the entries before
    // it have been handed over. With `onlyLinesWith`, lines holding neither that text nor an escape
    // (which may spell it) are not decoded.
    static std::expected<void, JournalError> forEachEntry(const std::filesystem::path& fileURL,
                                                          const std::function<void(JournalEntry&&)>& use,
                                                          std::string_view onlyLinesWith = {});

    // Takes a line (without its line feed) and says whether to read on, or says why it does not
    // decode; takes nothing then.
    using LineUse = std::function<std::expected<bool, JournalDecodeError>(std::string_view line)>;

    // What forEachEntry does, handing over each line undecoded: a view into the reader's buffer,
    // valid only during the call. Blank lines are skipped; a line `use` refuses ends the reading
    // with its error, and one after which it reads no further ends it without; an unterminated
    // final piece is handed over without its trailing NUL bytes, and a refusal of it is no error.
    static std::expected<void, JournalError> forEachLine(const std::filesystem::path& fileURL, const LineUse& use,
                                                         std::string_view onlyLinesWith = {});

private:
    std::filesystem::path fileURL_;
};

}  // namespace veltrin

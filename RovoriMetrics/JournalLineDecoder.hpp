#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "RovoriMetrics/JournalEntry.hpp"
#include "RovoriMetrics/JournalEntryView.hpp"

namespace veltrin {

// Decodes journal lines one after another, reusing its parser and buffer between lines (a gate
// report reads journals of millions of lines).
//
// A line is one JSON object (RFC 8259, valid UTF-8, nothing after it but whitespace) with a finite
// number "tsMs" and one of the kinds under "kind". Keys may come in any order, a repeated key
// counts with its last value, unknown keys are ignored whatever they hold, and a null optional
// field reads as absent.
class JournalLineDecoder {
public:
    JournalLineDecoder();
    ~JournalLineDecoder();
    JournalLineDecoder(const JournalLineDecoder&) = delete;
    JournalLineDecoder& operator=(const JournalLineDecoder&) = delete;

    std::expected<JournalEntry, JournalDecodeError> decode(std::string_view line);

    // The same decode without the shortcut for lines as this program writes them (compact,
    // keys sorted, plain ASCII strings, no null): every line through the JSON parser. decode
    // gives the same result for every line.
    std::expected<JournalEntry, JournalDecodeError> decodeWithParser(std::string_view line);

    // The shortcut alone: a line as this program writes it, its strings views into `line`;
    // nothing for any other line, which decodeWithParser then decides. What it gives is what
    // decodeWithParser gives.
    static std::optional<JournalEntryView> decodeWritten(std::string_view line);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace veltrin

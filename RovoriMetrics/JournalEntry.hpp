#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "Toolkit/Json.hpp"

namespace veltrin {

// One line of the measurement journal. Times are milliseconds on the runtime's clock.
struct JournalEntry {
    enum class Kind {
        sessionStart,    // "session_start"
        heartbeat,       // "heartbeat"
        sessionEnd,      // "session_end"
        switchDecision,  // "switch"
        falseMark,       // "false_mark"
        inputAuthority,  // "input_authority"
    };

    enum class InputAuthorityReason {
        committed,          // "committed"
        userRequest,        // "user_request"
        panic,              // "panic"
        secureInput,        // "secure_input"
        locked,             // "locked"
        permission,         // "permission"
        helper,             // "helper"
        selfTest,           // "self_test"
        network,            // "network"
        lease,              // "lease"
        tap,                // "tap"
        protocolViolation,  // "protocol_violation"
        gaze,               // "gaze"
        lifecycle,          // "lifecycle"
    };

    JournalEntry() = default;
    JournalEntry(double tsMs, Kind kind, std::optional<std::string> decisionID = std::nullopt,
                 std::optional<std::string> from = std::nullopt, std::optional<std::string> to = std::nullopt,
                 std::optional<double> latencyMs = std::nullopt, std::optional<bool> duringTyping = std::nullopt,
                 std::optional<InputAuthorityReason> inputAuthorityReason = std::nullopt);

    // Time of the event.
    double tsMs = 0;
    Kind kind = Kind::heartbeat;
    // Identifier of a switch decision; a false mark carries the identifier of the switch it marks.
    std::optional<std::string> decisionID;
    // Previous owner ("host" or "satellite" on a switch) or previous authority state.
    std::optional<std::string> from;
    // New owner or new authority state.
    std::optional<std::string> to;
    // Measured latency of a switch.
    std::optional<double> latencyMs;
    // The switch happened while the user was typing.
    std::optional<bool> duringTyping;
    // Why input authority changed.
    std::optional<InputAuthorityReason> inputAuthorityReason;

    bool operator==(const JournalEntry&) const = default;
};

std::string_view rawValue(JournalEntry::Kind kind);
std::optional<JournalEntry::Kind> journalKindFromRawValue(std::string_view raw);
std::string_view rawValue(JournalEntry::InputAuthorityReason reason);
std::optional<JournalEntry::InputAuthorityReason> inputAuthorityReasonFromRawValue(std::string_view raw);

// Why a journal line does not decode as an entry.
enum class JournalDecodeError {
    malformedJson,  // not one complete JSON value (or nested too deeply)
    notAnObject,    // valid JSON, but not an object
    missingField,   // no "tsMs" or no "kind"
    wrongType,      // a known key holds a value of the wrong type, or a number that is not finite
    unknownKind,    // "kind" is not one of the six kinds
    unknownReason,  // "inputAuthorityReason" is not one of the known reasons
    lineTooLong,    // longer than Journal::maxLineBytes; not decoded
};

// The case name.
std::string_view description(JournalDecodeError error);

// The entry as one compact JSON object, without the line feed. Absent optionals are left out;
// non-finite numbers and invalid UTF-8 are refused.
std::expected<std::string, json::JsonWriteError> encodeJournalLine(const JournalEntry& entry);

// Decodes one line (without its line feed); see JournalLineDecoder, which is the faster choice
// for many lines.
std::expected<JournalEntry, JournalDecodeError> decodeJournalLine(std::string_view line);

}  // namespace veltrin

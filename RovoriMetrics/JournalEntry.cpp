#include "RovoriMetrics/JournalEntry.hpp"

#include <array>
#include <utility>

#include "RovoriMetrics/JournalLineDecoder.hpp"

namespace veltrin {

namespace {

using Kind = JournalEntry::Kind;
using Reason = JournalEntry::InputAuthorityReason;

constexpr std::array<std::pair<Kind, std::string_view>, 6> kindNames{{
    {Kind::sessionStart, "session_start"},
    {Kind::heartbeat, "heartbeat"},
    {Kind::sessionEnd, "session_end"},
    {Kind::switchDecision, "switch"},
    {Kind::falseMark, "false_mark"},
    {Kind::inputAuthority, "input_authority"},
}};

constexpr std::array<std::pair<Reason, std::string_view>, 14> reasonNames{{
    {Reason::committed, "committed"},
    {Reason::userRequest, "user_request"},
    {Reason::panic, "panic"},
    {Reason::secureInput, "secure_input"},
    {Reason::locked, "locked"},
    {Reason::permission, "permission"},
    {Reason::helper, "helper"},
    {Reason::selfTest, "self_test"},
    {Reason::network, "network"},
    {Reason::lease, "lease"},
    {Reason::tap, "tap"},
    {Reason::protocolViolation, "protocol_violation"},
    {Reason::gaze, "gaze"},
    {Reason::lifecycle, "lifecycle"},
}};

template <typename E, std::size_t N>
std::string_view nameOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [v, name] : table) {
        if (v == value) return name;
    }
    return {};
}

template <typename E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [v, name] : table) {
        if (name == raw) return v;
    }
    return std::nullopt;
}

}  // namespace

// Out of line: g++ 12 warns falsely about moved-from empty optionals when this is inlined.
JournalEntry::JournalEntry(double tsMs, Kind kind, std::optional<std::string> decisionID,
                           std::optional<std::string> from, std::optional<std::string> to,
                           std::optional<double> latencyMs, std::optional<bool> duringTyping,
                           std::optional<InputAuthorityReason> inputAuthorityReason)
    : tsMs(tsMs),
      kind(kind),
      decisionID(std::move(decisionID)),
      from(std::move(from)),
      to(std::move(to)),
      latencyMs(latencyMs),
      duringTyping(duringTyping),
      inputAuthorityReason(inputAuthorityReason) {}

std::string_view rawValue(JournalEntry::Kind kind) { return nameOf(kindNames, kind); }

std::optional<JournalEntry::Kind> journalKindFromRawValue(std::string_view raw) { return valueOf(kindNames, raw); }

std::string_view rawValue(JournalEntry::InputAuthorityReason reason) { return nameOf(reasonNames, reason); }

std::optional<JournalEntry::InputAuthorityReason> inputAuthorityReasonFromRawValue(std::string_view raw) {
    return valueOf(reasonNames, raw);
}

std::string_view description(JournalDecodeError error) {
    switch (error) {
        case JournalDecodeError::malformedJson: return "malformedJson";
        case JournalDecodeError::notAnObject: return "notAnObject";
        case JournalDecodeError::missingField: return "missingField";
        case JournalDecodeError::wrongType: return "wrongType";
        case JournalDecodeError::unknownKind: return "unknownKind";
        case JournalDecodeError::unknownReason: return "unknownReason";
        case JournalDecodeError::lineTooLong: return "lineTooLong";
    }
    return "";
}

std::expected<std::string, json::JsonWriteError> encodeJournalLine(const JournalEntry& entry) {
    json::Json object = json::Json::object();
    object["tsMs"] = entry.tsMs;
    object["kind"] = std::string(rawValue(entry.kind));
    if (entry.decisionID) object["decisionID"] = *entry.decisionID;
    if (entry.from) object["from"] = *entry.from;
    if (entry.to) object["to"] = *entry.to;
    if (entry.latencyMs) object["latencyMs"] = *entry.latencyMs;
    if (entry.duringTyping) object["duringTyping"] = *entry.duringTyping;
    if (entry.inputAuthorityReason) object["inputAuthorityReason"] = std::string(rawValue(*entry.inputAuthorityReason));
    return json::write(object);
}

std::expected<JournalEntry, JournalDecodeError> decodeJournalLine(std::string_view line) {
    JournalLineDecoder decoder;
    return decoder.decode(line);
}

}  // namespace veltrin

#include "RovoriMetrics/JournalEntry.hpp"

#include <array>
#include <cmath>
#include <utility>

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

// Deeper documents are refused, as everywhere else we read JSON.
constexpr std::size_t maxDepth = 64;

// Streams one line through the JSON lexer and fills the entry directly, without building a
// document: the gate report reads journals of millions of lines.
class LineReader {
public:
    using Json = json::Json;

    std::expected<JournalEntry, JournalDecodeError> finish(bool parsed) {
        if (error_) return std::unexpected(*error_);
        if (!parsed) return std::unexpected(JournalDecodeError::malformedJson);
        if (!sawTimestamp_ || !sawKind_) return std::unexpected(JournalDecodeError::missingField);
        return std::move(entry_);
    }

    // SAX events.
    bool null() {
        if (auto result = outsideEntry()) return *result;
        switch (key_) {
            case Key::tsMs:
            case Key::kind: return fail(JournalDecodeError::wrongType);
            case Key::decisionID: entry_.decisionID.reset(); break;
            case Key::from: entry_.from.reset(); break;
            case Key::to: entry_.to.reset(); break;
            case Key::latencyMs: entry_.latencyMs.reset(); break;
            case Key::duringTyping: entry_.duringTyping.reset(); break;
            case Key::inputAuthorityReason: entry_.inputAuthorityReason.reset(); break;
            case Key::other: break;
        }
        return true;
    }

    bool boolean(bool value) {
        if (auto result = outsideEntry()) return *result;
        if (key_ == Key::duringTyping) {
            entry_.duringTyping = value;
            return true;
        }
        return key_ == Key::other || fail(JournalDecodeError::wrongType);
    }

    bool number_integer(Json::number_integer_t value) { return number(static_cast<double>(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return number(static_cast<double>(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return number(value); }

    bool string(Json::string_t& value) {
        if (auto result = outsideEntry()) return *result;
        switch (key_) {
            case Key::kind:
                if (auto kind = valueOf(kindNames, value)) {
                    entry_.kind = *kind;
                    sawKind_ = true;
                    return true;
                }
                return fail(JournalDecodeError::unknownKind);
            case Key::inputAuthorityReason:
                if (auto reason = valueOf(reasonNames, value)) {
                    entry_.inputAuthorityReason = *reason;
                    return true;
                }
                return fail(JournalDecodeError::unknownReason);
            case Key::decisionID: entry_.decisionID = std::move(value); return true;
            case Key::from: entry_.from = std::move(value); return true;
            case Key::to: entry_.to = std::move(value); return true;
            case Key::other: return true;
            case Key::tsMs:
            case Key::latencyMs:
            case Key::duringTyping: return fail(JournalDecodeError::wrongType);
        }
        return true;
    }

    bool binary(Json::binary_t&) { return fail(JournalDecodeError::malformedJson); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        if (depth_ == 1) key_ = keyOf(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Key { tsMs, kind, decisionID, from, to, latencyMs, duringTyping, inputAuthorityReason, other };

    static Key keyOf(std::string_view name) {
        if (name == "tsMs") return Key::tsMs;
        if (name == "kind") return Key::kind;
        if (name == "decisionID") return Key::decisionID;
        if (name == "from") return Key::from;
        if (name == "to") return Key::to;
        if (name == "latencyMs") return Key::latencyMs;
        if (name == "duringTyping") return Key::duringTyping;
        if (name == "inputAuthorityReason") return Key::inputAuthorityReason;
        return Key::other;
    }

    // A scalar belongs to the entry only directly inside the line's object. At the top the line
    // is not an object (stop); deeper it sits in an ignored value (go on).
    std::optional<bool> outsideEntry() {
        if (depth_ == 0) return fail(JournalDecodeError::notAnObject);
        if (depth_ > 1) return true;
        return std::nullopt;
    }

    bool number(double value) {
        if (auto result = outsideEntry()) return *result;
        switch (key_) {
            case Key::tsMs:
                if (!std::isfinite(value)) return fail(JournalDecodeError::wrongType);
                entry_.tsMs = value;
                sawTimestamp_ = true;
                return true;
            case Key::latencyMs:
                if (!std::isfinite(value)) return fail(JournalDecodeError::wrongType);
                entry_.latencyMs = value;
                return true;
            case Key::other: return true;
            default: return fail(JournalDecodeError::wrongType);
        }
    }

    // An object or array. Only an object may stand at the top; inside the line's object only an
    // unknown key may hold one.
    bool open(bool isObject) {
        if (depth_ == 0 && !isObject) return fail(JournalDecodeError::notAnObject);
        if (depth_ == 1 && key_ != Key::other) return fail(JournalDecodeError::wrongType);
        if (++depth_ > maxDepth) return fail(JournalDecodeError::malformedJson);
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    bool fail(JournalDecodeError error) {
        if (!error_) error_ = error;
        return false;
    }

    JournalEntry entry_;
    std::optional<JournalDecodeError> error_;
    std::size_t depth_ = 0;
    Key key_ = Key::other;
    bool sawTimestamp_ = false;
    bool sawKind_ = false;
};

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
    LineReader reader;
    const bool parsed = json::Json::sax_parse(line.begin(), line.end(), &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true);
    return reader.finish(parsed);
}

}  // namespace veltrin

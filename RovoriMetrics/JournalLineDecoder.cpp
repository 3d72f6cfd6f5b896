#include "RovoriMetrics/JournalLineDecoder.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <cstring>
#include <string>

namespace veltrin {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::expected<double, JournalDecodeError> finiteNumber(element value) {
    double number = 0;
    if (value.get_double().get(number) != simdjson::SUCCESS || !std::isfinite(number)) {
        return std::unexpected(JournalDecodeError::wrongType);
    }
    return number;
}

std::expected<std::string_view, JournalDecodeError> text(element value) {
    std::string_view s;
    if (value.get_string().get(s) != simdjson::SUCCESS) return std::unexpected(JournalDecodeError::wrongType);
    return s;
}

// The keys a written line holds, in the order the writer sorts them.
enum class Key { decisionID, duringTyping, from, inputAuthorityReason, kind, latencyMs, to, tsMs };

// Reads a line as this program writes it, without the JSON parser: an object of known keys in
// sorted order, nothing between the tokens, strings of printable ASCII without escapes, numbers
// the parser would read the same, no null. Anything else gives nothing, and the parser decides.
class WrittenLine {
public:
    explicit WrittenLine(std::string_view line) : rest_(line) {}

    std::optional<JournalEntryView> read() {
        JournalEntryView entry;
        if (!take('{')) return std::nullopt;
        std::size_t next = 0;  // keys before this one are behind
        bool sawTimestamp = false;
        bool sawKind = false;
        do {
            const auto key = takeKey();
            if (!key || static_cast<std::size_t>(*key) < next) return std::nullopt;
            next = static_cast<std::size_t>(*key) + 1;
            switch (*key) {
                case Key::decisionID:
                case Key::from:
                case Key::to: {
                    const auto value = plainString();
                    if (!value) return std::nullopt;
                    auto& slot = *key == Key::decisionID ? entry.decisionID : (*key == Key::from ? entry.from : entry.to);
                    slot = *value;
                    break;
                }
                case Key::duringTyping:
                    if (rest_.starts_with("true")) {
                        entry.duringTyping = true;
                        rest_.remove_prefix(4);
                    } else if (rest_.starts_with("false")) {
                        entry.duringTyping = false;
                        rest_.remove_prefix(5);
                    } else {
                        return std::nullopt;
                    }
                    break;
                case Key::inputAuthorityReason: {
                    const auto value = plainString();
                    if (!value) return std::nullopt;
                    entry.inputAuthorityReason = inputAuthorityReasonFromRawValue(*value);
                    if (!entry.inputAuthorityReason) return std::nullopt;
                    break;
                }
                case Key::kind: {
                    const auto kind = takeKind();
                    if (!kind) return std::nullopt;
                    entry.kind = *kind;
                    sawKind = true;
                    break;
                }
                case Key::latencyMs:
                case Key::tsMs: {
                    const auto value = number();
                    if (!value) return std::nullopt;
                    if (*key == Key::tsMs) {
                        entry.tsMs = *value;
                        sawTimestamp = true;
                    } else {
                        entry.latencyMs = *value;
                    }
                    break;
                }
            }
        } while (take(','));
        if (!take('}') || !rest_.empty() || !sawTimestamp || !sawKind) return std::nullopt;
        return entry;
    }

private:
    bool take(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }

    // Of a literal's length known here, so the comparison is made inline.
    template <std::size_t N>
    bool take(const char (&text)[N]) {
        if (rest_.size() < N - 1 || std::memcmp(rest_.data(), text, N - 1) != 0) return false;
        rest_.remove_prefix(N - 1);
        return true;
    }

    // A known key with its colon, told by its first letters and then matched whole.
    std::optional<Key> takeKey() {
        if (rest_.size() < 3) return std::nullopt;
        auto taken = [&](Key key, bool whole) { return whole ? std::optional(key) : std::nullopt; };
        switch (rest_[1]) {
            case 'd':
                return rest_[2] == 'e' ? taken(Key::decisionID, take("\"decisionID\":"))
                                       : taken(Key::duringTyping, take("\"duringTyping\":"));
            case 'f': return taken(Key::from, take("\"from\":"));
            case 'i': return taken(Key::inputAuthorityReason, take("\"inputAuthorityReason\":"));
            case 'k': return taken(Key::kind, take("\"kind\":"));
            case 'l': return taken(Key::latencyMs, take("\"latencyMs\":"));
            case 't': return rest_[2] == 'o' ? taken(Key::to, take("\"to\":")) : taken(Key::tsMs, take("\"tsMs\":"));
            default: return std::nullopt;
        }
    }

    // A kind's name in quotes, told by its letters and then matched whole.
    std::optional<JournalEntry::Kind> takeKind() {
        using Kind = JournalEntry::Kind;
        if (rest_.size() < 10) return std::nullopt;
        auto taken = [&](Kind kind, bool whole) { return whole ? std::optional(kind) : std::nullopt; };
        switch (rest_[1]) {
            case 's':
                if (rest_[2] == 'w') return taken(Kind::switchDecision, take("\"switch\""));
                return rest_[9] == 's' ? taken(Kind::sessionStart, take("\"session_start\""))
                                       : taken(Kind::sessionEnd, take("\"session_end\""));
            case 'h': return taken(Kind::heartbeat, take("\"heartbeat\""));
            case 'f': return taken(Kind::falseMark, take("\"false_mark\""));
            case 'i': return taken(Kind::inputAuthority, take("\"input_authority\""));
            default: return std::nullopt;
        }
    }

    // A string of printable ASCII without escapes, read eight bytes at a time.
    std::optional<std::string_view> plainString() {
        if (!take('"')) return std::nullopt;
        std::size_t end = 0;
        for (; end + 8 <= rest_.size(); end += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, rest_.data() + end, 8);
            if (const std::uint64_t marked = special(word)) {
                end += static_cast<std::size_t>(std::countr_zero(marked)) / 8;
                break;
            }
        }
        while (end < rest_.size() && special(static_cast<unsigned char>(rest_[end])) == 0) ++end;
        if (end == rest_.size() || rest_[end] != '"') return std::nullopt;
        const std::string_view value = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        return value;
    }

    // The top bit of each byte of word (in memory order from the lowest) that is a quote, an
    // escape, a control character or not ASCII. The lowest byte marked is always one of them
    // (a borrow or carry only marks bytes above it).
    static std::uint64_t special(std::uint64_t word) {
        static_assert(std::endian::native == std::endian::little);
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t tops = 0x8080808080808080;
        auto zeroBytes = [](std::uint64_t v) { return (v - ones) & ~v & tops; };
        const std::uint64_t control = (word - ones * 0x20) & ~word & tops;
        const std::uint64_t above = ((word + ones) | word) & tops;  // 0x7f and up
        return zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\')) | control | above;
    }

    // A finite JSON number the parser reads as the same double: an integer of up to 15 digits
    // (exact both ways), or one with a fraction or exponent, which both round correctly.
    std::optional<double> number() {
        std::size_t i = 0;
        std::uint64_t digits = 0;  // all of them, when there are few enough to be exact
        auto scan = [&] {
            const std::size_t start = i;
            for (; i < rest_.size() && rest_[i] >= '0' && rest_[i] <= '9'; ++i) {
                digits = digits * 10 + static_cast<std::uint64_t>(rest_[i] - '0');
            }
            return i - start;
        };
        const bool negative = !rest_.empty() && rest_[0] == '-';
        if (negative) ++i;
        const std::size_t intStart = i;
        const std::size_t intDigits = scan();
        if (intDigits == 0 || (intDigits > 1 && rest_[intStart] == '0')) return std::nullopt;
        std::size_t afterPoint = 0;
        if (i < rest_.size() && rest_[i] == '.') {
            ++i;
            afterPoint = scan();
            if (afterPoint == 0) return std::nullopt;
        }
        bool exponent = false;
        if (i < rest_.size() && (rest_[i] == 'e' || rest_[i] == 'E')) {
            ++i;
            if (i < rest_.size() && (rest_[i] == '+' || rest_[i] == '-')) ++i;
            if (scan() == 0) return std::nullopt;
            exponent = true;
        }
        // Digits and power of ten both exact doubles: one division rounds correctly, as any exact
        // reader does.
        constexpr std::array<double, 23> powers{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const bool few = intDigits + afterPoint <= 15;
        double value = 0;
        if (!exponent && afterPoint == 0) {
            // The parser reads an integer as one and converts it: "-0" is 0.
            if (!few) return std::nullopt;
            const auto whole = static_cast<std::int64_t>(digits);
            value = static_cast<double>(negative ? -whole : whole);
        } else if (!exponent && few && afterPoint < powers.size()) {
            const double magnitude = static_cast<double>(digits) / powers[afterPoint];
            value = negative ? -magnitude : magnitude;
        } else {
            const std::string_view text = rest_.substr(0, i);
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // Out of range (or flushed to zero) is the parser's to judge.
            if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
                (value == 0 && text.find_first_of("123456789") < text.find_first_of("eE"))) {
                return std::nullopt;
            }
        }
        rest_.remove_prefix(i);
        return value;
    }

    std::string_view rest_;
};

}  // namespace

struct JournalLineDecoder::State {
    simdjson::dom::parser parser;
    // The parser reads a few bytes past the end of its input: lines are copied here first.
    std::string padded;
};

JournalLineDecoder::JournalLineDecoder() : state_(std::make_unique<State>()) {}

JournalLineDecoder::~JournalLineDecoder() = default;

std::optional<JournalEntryView> JournalLineDecoder::decodeWritten(std::string_view line) {
    return WrittenLine(line).read();
}

std::expected<JournalEntry, JournalDecodeError> JournalLineDecoder::decode(std::string_view line) {
    // Nearly every line is one this program wrote; the parser is for the rest.
    if (const auto entry = decodeWritten(line)) return entry->entry();
    return decodeWithParser(line);
}

std::expected<JournalEntry, JournalDecodeError> JournalLineDecoder::decodeWithParser(std::string_view line) {
    if (state_->padded.size() < line.size() + simdjson::SIMDJSON_PADDING) {
        state_->padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
    }
    if (!line.empty()) std::memcpy(state_->padded.data(), line.data(), line.size());

    element document;
    if (state_->parser.parse(state_->padded.data(), line.size(), false).get(document) != simdjson::SUCCESS) {
        return std::unexpected(JournalDecodeError::malformedJson);
    }
    simdjson::dom::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) {
        return std::unexpected(JournalDecodeError::notAnObject);
    }

    JournalEntry entry;
    bool sawTimestamp = false;
    bool sawKind = false;
    for (const auto field : object) {
        const std::string_view key = field.key;
        const element value = field.value;
        const bool isNull = value.type() == element_type::NULL_VALUE;

        if (key == "tsMs") {
            auto number = finiteNumber(value);
            if (!number) return std::unexpected(number.error());
            entry.tsMs = *number;
            sawTimestamp = true;
        } else if (key == "kind") {
            auto raw = text(value);
            if (!raw) return std::unexpected(raw.error());
            auto kind = journalKindFromRawValue(*raw);
            if (!kind) return std::unexpected(JournalDecodeError::unknownKind);
            entry.kind = *kind;
            sawKind = true;
        } else if (key == "decisionID" || key == "from" || key == "to") {
            std::optional<std::string>& slot =
                key == "decisionID" ? entry.decisionID : (key == "from" ? entry.from : entry.to);
            if (isNull) {
                slot.reset();
                continue;
            }
            auto s = text(value);
            if (!s) return std::unexpected(s.error());
            slot.emplace(*s);
        } else if (key == "latencyMs") {
            if (isNull) {
                entry.latencyMs.reset();
                continue;
            }
            auto number = finiteNumber(value);
            if (!number) return std::unexpected(number.error());
            entry.latencyMs = *number;
        } else if (key == "duringTyping") {
            if (isNull) {
                entry.duringTyping.reset();
                continue;
            }
            bool flag = false;
            if (value.get_bool().get(flag) != simdjson::SUCCESS) return std::unexpected(JournalDecodeError::wrongType);
            entry.duringTyping = flag;
        } else if (key == "inputAuthorityReason") {
            if (isNull) {
                entry.inputAuthorityReason.reset();
                continue;
            }
            auto raw = text(value);
            if (!raw) return std::unexpected(raw.error());
            auto reason = inputAuthorityReasonFromRawValue(*raw);
            if (!reason) return std::unexpected(JournalDecodeError::unknownReason);
            entry.inputAuthorityReason = *reason;
        }
    }
    if (!sawTimestamp || !sawKind) return std::unexpected(JournalDecodeError::missingField);
    return entry;
}

}  // namespace veltrin

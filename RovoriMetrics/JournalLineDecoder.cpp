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
constexpr std::array<std::string_view, 8> kKeys{"\"decisionID\":", "\"duringTyping\":", "\"from\":",
                                               "\"inputAuthorityReason\":", "\"kind\":", "\"latencyMs\":",
                                               "\"to\":", "\"tsMs\":"};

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
            // Most often the next key itself: told apart by its first letter before the bytes.
            const auto from = kKeys.begin() + static_cast<std::ptrdiff_t>(next);
            const auto known = std::find_if(from, kKeys.end(), [&](std::string_view k) {
                return rest_.size() > k.size() && rest_[1] == k[1] && rest_.starts_with(k);
            });
            if (known == kKeys.end()) return std::nullopt;
            rest_.remove_prefix(known->size());
            const auto key = static_cast<Key>(known - kKeys.begin());
            next = static_cast<std::size_t>(key) + 1;
            switch (key) {
                case Key::decisionID:
                case Key::from:
                case Key::to: {
                    const auto value = plainString();
                    if (!value) return std::nullopt;
                    auto& slot = key == Key::decisionID ? entry.decisionID : (key == Key::from ? entry.from : entry.to);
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
                    const auto value = plainString();
                    if (!value) return std::nullopt;
                    const auto kind = journalKindFromRawValue(*value);
                    if (!kind) return std::nullopt;
                    entry.kind = *kind;
                    sawKind = true;
                    break;
                }
                case Key::latencyMs:
                case Key::tsMs: {
                    const auto value = number();
                    if (!value) return std::nullopt;
                    if (key == Key::tsMs) {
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
        auto digits = [&] {
            const std::size_t start = i;
            while (i < rest_.size() && rest_[i] >= '0' && rest_[i] <= '9') ++i;
            return i - start;
        };
        if (i < rest_.size() && rest_[i] == '-') ++i;
        const std::size_t intStart = i;
        const std::size_t intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && rest_[intStart] == '0')) return std::nullopt;
        bool integer = true;
        if (i < rest_.size() && rest_[i] == '.') {
            ++i;
            if (digits() == 0) return std::nullopt;
            integer = false;
        }
        if (i < rest_.size() && (rest_[i] == 'e' || rest_[i] == 'E')) {
            ++i;
            if (i < rest_.size() && (rest_[i] == '+' || rest_[i] == '-')) ++i;
            if (digits() == 0) return std::nullopt;
            integer = false;
        }
        const std::string_view text = rest_.substr(0, i);
        double value = 0;
        if (integer) {
            // The parser reads an integer as one and converts it: "-0" is 0.
            if (intDigits > 15) return std::nullopt;
            std::int64_t whole = 0;
            for (std::size_t d = intStart; d < i; ++d) whole = whole * 10 + (rest_[d] - '0');
            value = static_cast<double>(text.front() == '-' ? -whole : whole);
        } else if (const auto exact = shortDecimal(text)) {
            value = *exact;
        } else {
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

    // A decimal without exponent of at most 15 digits, 22 after the point: its digits and the
    // power of ten are exact doubles, so one division rounds it correctly, as any exact reader does.
    static std::optional<double> shortDecimal(std::string_view text) {
        constexpr std::array<double, 23> powers{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const bool negative = text.front() == '-';
        std::int64_t digits = 0;
        std::size_t count = 0;
        std::size_t afterPoint = 0;
        bool point = false;
        for (const char c : text.substr(negative ? 1 : 0)) {
            if (c == '.') {
                point = true;
                continue;
            }
            if (c < '0' || c > '9') return std::nullopt;
            digits = digits * 10 + (c - '0');
            afterPoint += point ? 1 : 0;
            if (++count > 15 || afterPoint >= powers.size()) return std::nullopt;
        }
        const double magnitude = static_cast<double>(digits) / powers[afterPoint];
        return negative ? -magnitude : magnitude;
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

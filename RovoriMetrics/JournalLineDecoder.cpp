#include "RovoriMetrics/JournalLineDecoder.hpp"

#include <simdjson.h>

#include <cmath>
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

}  // namespace

struct JournalLineDecoder::State {
    simdjson::dom::parser parser;
    // The parser reads a few bytes past the end of its input: lines are copied here first.
    std::string padded;
};

JournalLineDecoder::JournalLineDecoder() : state_(std::make_unique<State>()) {}

JournalLineDecoder::~JournalLineDecoder() = default;

std::expected<JournalEntry, JournalDecodeError> JournalLineDecoder::decode(std::string_view line) {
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

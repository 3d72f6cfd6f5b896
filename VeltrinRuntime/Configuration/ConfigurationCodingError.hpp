#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

// Why a configuration record ("config.json", "draft.json" or a value inside them) could
// not be written or read: the writer's invalid value, or the reader's missing key, null
// where a value is required, wrong JSON type (a number that does not fit included) or
// corrupted data.
struct ConfigurationCodingError {
    enum class Kind : std::uint8_t { keyNotFound, valueNotFound, typeMismatch, dataCorrupted, invalidValue };

    Kind kind;
    // Keys from the top of the document down to the value the error is reported at.
    std::vector<std::string> codingPath;
    // The record's own description of the failure; empty for the reader's plain errors.
    std::string text;

    static ConfigurationCodingError keyNotFound(std::string_view key);
    static ConfigurationCodingError valueNotFound(std::string_view key);
    static ConfigurationCodingError typeMismatch(std::string_view key = {}, std::string text = {});
    static ConfigurationCodingError dataCorrupted(std::string_view key, std::string text);
    static ConfigurationCodingError invalidValue(std::string_view key, std::string text);

    // The same error seen from one level up: `key` goes in front of the path.
    ConfigurationCodingError at(std::string_view key) &&;

    // `text` when there is one, else the case name.
    std::string description() const;
    // The path joined with ".", empty at the top.
    std::string codingPathText() const;

    bool operator==(const ConfigurationCodingError&) const = default;
};

}  // namespace veltrin

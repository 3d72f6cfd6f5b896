#include "VeltrinRuntime/Configuration/ConfigurationCodingError.hpp"

#include <utility>

namespace veltrin {

namespace {

ConfigurationCodingError make(ConfigurationCodingError::Kind kind, std::string_view key, std::string text) {
    ConfigurationCodingError error{kind, {}, std::move(text)};
    if (!key.empty()) error.codingPath.emplace_back(key);
    return error;
}

}  // namespace

ConfigurationCodingError ConfigurationCodingError::keyNotFound(std::string_view key) {
    return make(Kind::keyNotFound, key, {});
}

ConfigurationCodingError ConfigurationCodingError::valueNotFound(std::string_view key) {
    return make(Kind::valueNotFound, key, {});
}

ConfigurationCodingError ConfigurationCodingError::typeMismatch(std::string_view key, std::string text) {
    return make(Kind::typeMismatch, key, std::move(text));
}

ConfigurationCodingError ConfigurationCodingError::dataCorrupted(std::string_view key, std::string text) {
    return make(Kind::dataCorrupted, key, std::move(text));
}

ConfigurationCodingError ConfigurationCodingError::invalidValue(std::string_view key, std::string text) {
    return make(Kind::invalidValue, key, std::move(text));
}

ConfigurationCodingError ConfigurationCodingError::at(std::string_view key) && {
    codingPath.insert(codingPath.begin(), std::string(key));
    return std::move(*this);
}

std::string ConfigurationCodingError::description() const {
    if (!text.empty()) return text;
    switch (kind) {
        case Kind::keyNotFound: return "keyNotFound";
        case Kind::valueNotFound: return "valueNotFound";
        case Kind::typeMismatch: return "typeMismatch";
        case Kind::dataCorrupted: return "dataCorrupted";
        case Kind::invalidValue: return "invalidValue";
    }
    return "dataCorrupted";
}

std::string ConfigurationCodingError::codingPathText() const {
    std::string joined;
    for (const std::string& key : codingPath) {
        if (!joined.empty()) joined += '.';
        joined += key;
    }
    return joined;
}

}  // namespace veltrin

#include "Toolkit/Json.hpp"

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace veltrin::json {
namespace {

// Deeper documents are refused: nothing we read nests anywhere near this, and the
// writer and destructor would otherwise recurse on hostile input.
constexpr int kMaxDepth = 64;

bool allFinite(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
        for (const auto& child : value) {
            if (!allFinite(child)) return false;
        }
        return true;
    default:
        return true;
    }
}

std::expected<std::string, JsonWriteError> dumpChecked(const Json& value, int indent) {
    if (!allFinite(value)) return std::unexpected(JsonWriteError::nonFiniteNumber);
    try {
        return value.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        return std::unexpected(JsonWriteError::invalidUtf8);
    }
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
    bool tooDeep = false;
    Json::parser_callback_t guard = [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxDepth) tooDeep = true;
        return !tooDeep;
    };
    Json value = Json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/false);
    if (tooDeep || value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Json> parseStrict(std::string_view text) {
    bool refused = false;
    std::vector<std::set<std::string, std::less<>>> openObjects;  // keys seen in each open object
    Json::parser_callback_t guard = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (refused || depth > kMaxDepth) {
            refused = true;
            return false;
        }
        switch (event) {
        case Json::parse_event_t::object_start:
            openObjects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!openObjects.empty()) openObjects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (openObjects.empty() || !parsed.is_string() ||
                !openObjects.back().insert(parsed.get<std::string>()).second) {
                refused = true;
                return false;
            }
            break;
        default:
            break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/false);
    if (refused || value.is_discarded()) return std::nullopt;
    return value;
}

std::expected<std::string, JsonWriteError> write(const Json& value) { return dumpChecked(value, -1); }

std::expected<std::string, JsonWriteError> writePretty(const Json& value) { return dumpChecked(value, 2); }

Json tagged(std::string_view caseName, Json payload) {
    Json inner = Json::object();
    inner["_0"] = std::move(payload);
    Json out = Json::object();
    out[std::string(caseName)] = std::move(inner);
    return out;
}

Json taggedEmpty(std::string_view caseName) {
    Json out = Json::object();
    out[std::string(caseName)] = Json::object();
    return out;
}

std::optional<TaggedCase> readTagged(const Json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.begin();
    if (!it.value().is_object()) return std::nullopt;
    return TaggedCase{it.key(), member(it.value(), "_0")};
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    return &*it;
}

std::optional<std::uint64_t> readUInt64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::int64_t> readInt64(const Json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> readDouble(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    double v = value.get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<bool> readBool(const Json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<std::string> readString(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace veltrin::json

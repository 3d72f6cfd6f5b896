#pragma once

namespace veltrin::json {

// The encoder's refusal of a value, declared without its cases for headers that only carry it
// (an error type), so they need not parse the JSON library; its cases are in Toolkit/Json.hpp.
enum class JsonWriteError;

}  // namespace veltrin::json

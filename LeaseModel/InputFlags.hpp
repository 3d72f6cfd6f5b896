#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/ModelJson.hpp"

namespace veltrin {

// Modifier flag set, with the bit values of the platform event flags. Plain
// construction and the set operations do not check; validating(), writing JSON
// and reading JSON refuse any bit outside supportedMask (invalidFlags).
struct InputFlags {
    std::uint64_t rawValue = 0;

    static constexpr std::uint64_t nonCoalesced = 0x100;
    static constexpr std::uint64_t alphaShift = 0x10000;
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t alternate = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t numericPad = 0x200000;
    static constexpr std::uint64_t help = 0x400000;
    static constexpr std::uint64_t secondaryFn = 0x800000;
    static constexpr std::uint64_t supportedMask = 0xFF0100;

    static std::expected<InputFlags, InputModelError> validating(std::uint64_t rawValue);

    bool isValid() const { return (rawValue & ~supportedMask) == 0; }
    bool contains(std::uint64_t bits) const { return (rawValue & bits) == bits; }
    InputFlags operator|(InputFlags other) const { return {rawValue | other.rawValue}; }
    InputFlags operator&(InputFlags other) const { return {rawValue & other.rawValue}; }

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<InputFlags, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const InputFlags&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::InputFlags> {
    std::size_t operator()(const veltrin::InputFlags& f) const noexcept { return std::hash<std::uint64_t>{}(f.rawValue); }
};

#include "VeltrinRovoriApp/PositionalDisplayName.hpp"

#include <algorithm>
#include <array>

namespace veltrin {

namespace {

constexpr std::string_view numbered = "pantalla ";
constexpr std::array<std::string_view, 4> placeNames = {"pantalla principal", "pantalla izquierda", "pantalla central",
                                                        "pantalla derecha"};

}  // namespace

std::string PositionalDisplayName::of(std::size_t index, std::size_t count) {
    if (count == 1) return std::string(placeNames[0]);
    if (count == 2) return std::string(index == 0 ? placeNames[1] : placeNames[3]);
    if (count == 3) return std::string(placeNames[1 + index]);
    return std::string(numbered) + std::to_string(index + 1);
}

bool PositionalDisplayName::is(std::string_view name) {
    if (std::ranges::find(placeNames, name) != placeNames.end()) return true;
    if (!name.starts_with(numbered) || name.size() == numbered.size()) return false;
    const std::string_view number = name.substr(numbered.size());
    return number.front() != '0' && std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace veltrin

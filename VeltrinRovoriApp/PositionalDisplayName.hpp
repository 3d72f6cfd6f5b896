#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrin {

// The name of a screen the system names by no monitor model: its place from the left
// ("pantalla izquierda"). Such a name is a noun phrase of the sentence ("en la pantalla
// izquierda"), where a model's name is quoted as a name.
struct PositionalDisplayName {
    // The name of the screen at `index` from the left among `count`.
    static std::string of(std::size_t index, std::size_t count);
    // Whether `name` is one of those names.
    static bool is(std::string_view name);
};

}  // namespace veltrin

#pragma once

#include <cstddef>
#include <functional>

namespace veltrin {

// Folds the hash of `value` into `seed` (the usual golden-ratio mix).
template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Hash of several values fed in order.
template <typename... Ts>
std::size_t hashValues(const Ts&... values) {
    std::size_t seed = 0;
    (hashCombine(seed, values), ...);
    return seed;
}

}  // namespace veltrin

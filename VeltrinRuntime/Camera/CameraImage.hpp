#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrin {

// One decoded camera frame: 8-bit pixels, rows packed without padding.
// `channels` is 1 (grey) or 3 (blue, green, red).
struct CameraImage {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> pixels;

    // An image whose dimensions agree with its pixel buffer.
    bool isWellFormed() const {
        return width > 0 && height > 0 && (channels == 1 || channels == 3) &&
               pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                    static_cast<std::size_t>(channels);
    }
};

}  // namespace veltrin

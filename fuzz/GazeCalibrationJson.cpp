// Stored gaze calibrations (with their display layout) read from outside text: never
// crashes, and whatever decodes writes out and reads back as the same calibration.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "GazeCore/GazeCalibration.hpp"
#include "GazeCore/GazeClassifier.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = veltrin::GazeCalibration::decode(text);
    if (!decoded) return 0;
    auto encoded = decoded->encode();
    if (!encoded) std::abort();
    auto again = veltrin::GazeCalibration::decode(*encoded);
    if (!again || !(*again == *decoded)) std::abort();
    (void)veltrin::GazeClassifier(*decoded).classify({0, 0});
    return 0;
}

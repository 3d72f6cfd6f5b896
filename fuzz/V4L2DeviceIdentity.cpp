// Text that udev and V4L2 drivers hand us: the DEVLINKS property and the fixed-size
// card and bus fields of VIDIOC_QUERYCAP.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Platform/Camera/V4L2DeviceIdentity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto name = veltrin::byIdLinkName(text);
    if (name && (name->empty() || name->find('/') != std::string::npos)) __builtin_trap();
    const std::string field = veltrin::v4l2Text(std::span(data, size));
    if (field.size() > size) __builtin_trap();
    (void)veltrin::cameraDeviceID(name, field, field);
    (void)veltrin::listsVideoCapture(text);
    return 0;
}

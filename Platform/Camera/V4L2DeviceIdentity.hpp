#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrin {

// Stable identities of V4L2 cameras. A camera is known by its udev link name under
// /dev/v4l/by-id (for USB cameras: vendor, model, serial and interface), else by the
// driver's bus information and card name; never by /dev/videoN, whose number changes
// with the order in which devices appear.

// The name of the first /dev/v4l/by-id/ link in a udev DEVLINKS value (space-separated
// paths); nothing when there is none or the name is empty or unprintable.
std::optional<std::string> byIdLinkName(std::string_view devlinks);

// A text field of a V4L2 structure (fixed size, NUL-terminated unless full): the bytes up
// to the first NUL, with anything but printable ASCII and UTF-8 text replaced by '?' and
// surrounding spaces trimmed.
std::string v4l2Text(std::span<const std::uint8_t> field);

// The camera identifier: the by-id link name when there is one, else "<bus>/<card>";
// nothing when neither is known.
std::optional<std::string> cameraDeviceID(const std::optional<std::string>& byIdName, std::string_view busInfo,
                                          std::string_view card);

// Whether a udev ID_V4L_CAPABILITIES value (":capture:audio:") lists video capture.
bool listsVideoCapture(std::string_view capabilities);

}  // namespace veltrin

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VeltrinRuntime/Camera/CameraCapture.hpp"

namespace veltrin {

// A video4linux device node as udev knows it.
struct V4L2Node {
    std::string devnode;              // /dev/videoN
    int number = -1;                  // N
    std::optional<std::string> byId;  // the /dev/v4l/by-id link name
    std::string udevCapabilities;     // ID_V4L_CAPABILITIES
    std::string udevProduct;          // ID_V4L_PRODUCT
};

// Every video4linux node, in the order of their numbers.
std::vector<V4L2Node> enumerateV4L2Nodes();

// What VIDIOC_QUERYCAP tells about a node that could be opened.
struct V4L2Capabilities {
    std::string card;
    std::string busInfo;
    bool videoCapture = false;
};

// Opens the node (without blocking) and queries it; errno when it cannot be opened or
// is not a V4L2 device.
std::optional<V4L2Capabilities> queryV4L2Capabilities(const std::string& devnode, int* error = nullptr);

// A camera and the node it currently has.
struct V4L2Camera {
    CameraDevice device;
    std::string devnode;
};

// The video capture cameras: nodes that capture video, each with its stable identifier
// (see V4L2DeviceIdentity.hpp) and name; a node without one is left out, and a repeated
// identifier gets "#2", "#3", ... in node order.
std::vector<V4L2Camera> enumerateV4L2Cameras();

}  // namespace veltrin

#pragma once

#include <functional>
#include <map>
#include <mutex>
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
    std::string udevProduct;          // ID_V4L_PRODUCT (the driver's card name)
    std::string udevInitialized;      // USEC_INITIALIZED: when udev last set the node up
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

using V4L2CapabilityQuery = std::function<std::optional<V4L2Capabilities>(const V4L2Node& node)>;

// The video capture cameras among `nodes`: nodes that capture video, each with its stable
// identifier (see V4L2DeviceIdentity.hpp) and name; a node without one is left out, and a
// repeated identifier gets "#2", "#3", ... in node order.
//
// Opening a node wakes its camera (a USB camera then never autosuspends), so what udev
// already tells is used: its capabilities, its by-id link and its product name. Only a
// node udev does not describe fully (no capabilities, or no by-id link, so that the bus
// information must name it) is queried.
std::vector<V4L2Camera> camerasFromNodes(const std::vector<V4L2Node>& nodes, const V4L2CapabilityQuery& query);

// Answers of VIDIOC_QUERYCAP kept per node until udev sets the node up again (a camera
// plugged in anew); a node udev keeps no initialisation time for, or whose query failed,
// is queried every time.
// Thread-safe.
class V4L2CapabilityCache {
public:
    std::optional<V4L2Capabilities> query(const V4L2Node& node, const V4L2CapabilityQuery& open);

private:
    struct Entry {
        std::string initialized;
        V4L2Capabilities capabilities;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// The machine's cameras: camerasFromNodes over udev's nodes, queried through one cache
// shared by the process.
std::vector<V4L2Camera> enumerateV4L2Cameras();

}  // namespace veltrin

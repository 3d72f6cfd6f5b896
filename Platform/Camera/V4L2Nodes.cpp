#include "Platform/Camera/V4L2Nodes.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>

#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "Platform/Camera/V4L2DeviceIdentity.hpp"

namespace veltrin {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string property(udev_device* device, const char* name) {
    const char* value = udev_device_get_property_value(device, name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::vector<V4L2Node> enumerateV4L2Nodes() {
    std::vector<V4L2Node> nodes;
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return nodes;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration) return nodes;
    udev_enumerate_add_match_subsystem(enumeration.get(), "video4linux");
    udev_enumerate_scan_devices(enumeration.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* devnode = udev_device_get_devnode(device.get());
        const char* sysnum = udev_device_get_sysnum(device.get());
        if (!devnode || !std::string_view(devnode).starts_with("/dev/video")) continue;
        V4L2Node node;
        node.devnode = devnode;
        if (sysnum) std::from_chars(sysnum, sysnum + std::char_traits<char>::length(sysnum), node.number);
        node.byId = byIdLinkName(property(device.get(), "DEVLINKS"));
        node.udevCapabilities = property(device.get(), "ID_V4L_CAPABILITIES");
        node.udevProduct = property(device.get(), "ID_V4L_PRODUCT");
        node.udevInitialized = property(device.get(), "USEC_INITIALIZED");
        nodes.push_back(std::move(node));
    }
    std::sort(nodes.begin(), nodes.end(), [](const V4L2Node& a, const V4L2Node& b) {
        return a.number != b.number ? a.number < b.number : a.devnode < b.devnode;
    });
    return nodes;
}

std::optional<V4L2Capabilities> queryV4L2Capabilities(const std::string& devnode, int* error) {
    const int fd = ::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    v4l2_capability capability{};
    int result = 0;
    do {
        result = ::ioctl(fd, VIDIOC_QUERYCAP, &capability);
    } while (result < 0 && errno == EINTR);
    const int queryError = errno;
    ::close(fd);
    if (result < 0) {
        if (error) *error = queryError;
        return std::nullopt;
    }
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    return V4L2Capabilities{
        .card = v4l2Text(capability.card),
        .busInfo = v4l2Text(capability.bus_info),
        .videoCapture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0,
    };
}

std::vector<V4L2Camera> camerasFromNodes(const std::vector<V4L2Node>& nodes, const V4L2CapabilityQuery& query) {
    std::vector<V4L2Camera> cameras;
    std::map<std::string, int> seen;
    for (const V4L2Node& node : nodes) {
        const bool described = !node.udevCapabilities.empty() && node.byId;
        const std::optional<V4L2Capabilities> queried = described ? std::nullopt : query(node);
        const bool capture = queried ? queried->videoCapture : listsVideoCapture(node.udevCapabilities);
        if (!capture) continue;
        const std::optional<std::string> id =
            cameraDeviceID(node.byId, queried ? queried->busInfo : std::string(), queried ? queried->card : std::string());
        if (!id) continue;
        std::string name = queried && !queried->card.empty() ? queried->card : v4l2Text(
            std::span(reinterpret_cast<const std::uint8_t*>(node.udevProduct.data()), node.udevProduct.size()));
        if (name.empty()) name = *id;
        const int count = ++seen[*id];
        std::string uniqueID = count == 1 ? *id : *id + "#" + std::to_string(count);
        cameras.push_back(V4L2Camera{.device = {.id = std::move(uniqueID), .name = std::move(name)}, .devnode = node.devnode});
    }
    return cameras;
}

std::optional<V4L2Capabilities> V4L2CapabilityCache::query(const V4L2Node& node, const V4L2CapabilityQuery& open) {
    if (node.udevInitialized.empty()) return open(node);
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(node.devnode); it != entries_.end() && it->second.initialized == node.udevInitialized) {
            return it->second.capabilities;
        }
    }
    std::optional<V4L2Capabilities> capabilities = open(node);
    if (!capabilities) return capabilities;  // a refusal may pass (a permission granted later)
    std::lock_guard lock(mutex_);
    entries_[node.devnode] = Entry{node.udevInitialized, *capabilities};
    return capabilities;
}

std::vector<V4L2Camera> enumerateV4L2Cameras() {
    static V4L2CapabilityCache cache;
    return camerasFromNodes(enumerateV4L2Nodes(), [](const V4L2Node& node) {
        return cache.query(node, [](const V4L2Node& n) { return queryV4L2Capabilities(n.devnode); });
    });
}

}  // namespace veltrin

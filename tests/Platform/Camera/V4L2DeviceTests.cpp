#include <gtest/gtest.h>

#include "Platform/Camera/LiveCameraAuthorizationProvider.hpp"
#include "Platform/Camera/LiveCameraCaptureSystem.hpp"
#include "Platform/Camera/V4L2DeviceIdentity.hpp"
#include "Platform/Camera/V4L2Nodes.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace veltrin {
namespace {

std::vector<std::uint8_t> field(std::string_view text, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
    return bytes;
}

TEST(V4L2DeviceIdentity, ByIdLinkNamesComeFromUdevLinks) {
    struct Case {
        std::string devlinks;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0 "
         "/dev/v4l/by-id/usb-Logitech_Webcam_C270_A1B2-video-index0",
         "usb-Logitech_Webcam_C270_A1B2-video-index0"},
        {"/dev/v4l/by-id/usb-Cam-video-index0 /dev/v4l/by-id/usb-Other-video-index0", "usb-Cam-video-index0"},
        {"/dev/v4l/by-path/platform-v4l2loopback-000-video-index0", std::nullopt},
        {"", std::nullopt},
        {"/dev/v4l/by-id/", std::nullopt},
        {"/dev/v4l/by-id/a/b", std::nullopt},
        {"/dev/v4l/by-id/bad\x01name /dev/v4l/by-id/good", "good"},
        {"  /dev/v4l/by-id/spaced  ", "spaced"},
    };
    for (const Case& c : cases) EXPECT_EQ(byIdLinkName(c.devlinks), c.expected) << c.devlinks;
}

TEST(V4L2DeviceIdentity, DriverTextIsBoundedAndCleaned) {
    EXPECT_EQ(v4l2Text(field("Integrated Camera", 32)), "Integrated Camera");
    EXPECT_EQ(v4l2Text(field("0123456789abcdef", 16)), "0123456789abcdef");  // full, no NUL
    EXPECT_EQ(v4l2Text(field("  padded \x7f\xff  ", 32)), "padded ??");
    EXPECT_EQ(v4l2Text(field("C\xc3\xa1mara", 32)), "C\xc3\xa1mara");  // UTF-8 stays
    EXPECT_EQ(v4l2Text(field("\xc3", 8)), "?");                        // a cut sequence does not
    EXPECT_EQ(v4l2Text(field("", 8)), "");
}

TEST(V4L2DeviceIdentity, IdentifiersPreferTheByIdNameAndNeverUseTheNode) {
    EXPECT_EQ(cameraDeviceID("usb-Cam-video-index0", "usb-0000:00:14.0-1", "Cam"), "usb-Cam-video-index0");
    EXPECT_EQ(cameraDeviceID(std::nullopt, "platform:v4l2loopback-000", "Dummy video device"),
              "platform:v4l2loopback-000/Dummy video device");
    EXPECT_EQ(cameraDeviceID(std::nullopt, "", "Cam"), std::nullopt);
    EXPECT_EQ(cameraDeviceID(std::string(), "bus", ""), std::nullopt);
    EXPECT_TRUE(listsVideoCapture(":capture:"));
    EXPECT_TRUE(listsVideoCapture(":audio:capture:"));
    EXPECT_FALSE(listsVideoCapture(":video_output:"));
    EXPECT_FALSE(listsVideoCapture(""));
}

TEST(V4L2Capture, BufferTimestampsAreUsedOnlyWhenTheyAreOnTheHostClock) {
    struct Case {
        double buffer, grabbed, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {99'990, 100'000, 99'990},    // a few milliseconds before the grab
        {99'001, 100'000, 99'001},
        {99'000, 100'000, 100'000},   // a second old: another clock
        {100'000.5, 100'000, 100'000.5},
        {100'002, 100'000, 100'000},  // after the grab
        {0, 100'000, 100'000},        // none
        {1.7e12, 100'000, 100'000},   // wall clock
        {nan, 100'000, 100'000},
    };
    for (const Case& c : cases) EXPECT_EQ(captureTimeFromBufferTimestamp(c.buffer, c.grabbed), c.expected) << c.buffer;
}

TEST(LiveCameraAuthorization, OnlyARefusedNodeDeniesAccess) {
    using State = CameraAuthorizationState;
    struct Case {
        std::vector<int> results;
        State expected;
    };
    const Case cases[] = {
        {{}, State::authorized},
        {{0}, State::authorized},
        {{EACCES}, State::denied},
        {{EPERM}, State::denied},
        {{EACCES, 0}, State::authorized},
        {{EBUSY}, State::authorized},
        {{ENOENT, EACCES}, State::denied},
    };
    for (const Case& c : cases) EXPECT_EQ(cameraAuthorizationFromAccessResults(c.results), c.expected);

    // Requesting access prompts nobody and answers from the current state.
    LiveCameraAuthorizationProvider provider;
    const State state = provider.authorizationState();
    EXPECT_NE(state, State::notDetermined);
    EXPECT_NE(state, State::restricted);
    std::optional<bool> granted;
    provider.requestAccess([&](bool g) { granted = g; });
    EXPECT_EQ(granted, state == State::authorized);
}

// Counts the opens of files in a folder of its own.
class OpenWatch {
public:
    OpenWatch() : folder_(std::filesystem::temp_directory_path() / ("veltrin-nodes-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch_ = ::inotify_add_watch(fd_, folder_.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        ::close(fd_);
        std::filesystem::remove_all(folder_);
    }
    bool ready() const { return fd_ >= 0 && watch_ >= 0; }
    std::string makeNode(const std::string& name, std::filesystem::perms perms) {
        const auto path = folder_ / name;
        std::ofstream(path).put('\0');
        std::filesystem::permissions(path, perms);
        drain();
        return path.string();
    }
    // The opens since the last call.
    int opens() { return drain(); }

private:
    int drain() {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->mask & IN_OPEN) ++count;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

    std::filesystem::path folder_;
    int fd_ = -1;
    int watch_ = -1;
};

TEST(LiveCameraAuthorization, AccessIsJudgedWithoutOpeningTheNodes) {
    using State = CameraAuthorizationState;
    using std::filesystem::perms;
    OpenWatch watch;
    ASSERT_TRUE(watch.ready());
    const std::string open = watch.makeNode("video0", perms::owner_read | perms::owner_write);
    const std::string readOnly = watch.makeNode("video1", perms::owner_read);
    const std::string gone = (std::filesystem::path(open).parent_path() / "video9").string();
    EXPECT_EQ(cameraAuthorizationOfNodes(std::vector<std::string>{readOnly, open}), State::authorized);
    EXPECT_EQ(cameraAuthorizationOfNodes(std::vector<std::string>{gone}), State::authorized);
    if (::geteuid() != 0) {  // root may open anything
        EXPECT_EQ(cameraAuthorizationOfNodes(std::vector<std::string>{readOnly, gone}), State::denied);
    }
    EXPECT_EQ(watch.opens(), 0);  // no camera was woken
}

TEST(V4L2Nodes, OnlyNodesUdevDoesNotDescribeAreQueried) {
    auto node = [](int number, std::optional<std::string> byId, std::string capabilities, std::string product) {
        return V4L2Node{.devnode = "/dev/video" + std::to_string(number), .number = number, .byId = std::move(byId),
                        .udevCapabilities = std::move(capabilities), .udevProduct = std::move(product),
                        .udevInitialized = {}};
    };
    const std::vector<V4L2Node> nodes{
        node(0, "usb-Cam_1-video-index0", ":capture:", "Cam"),        // described: never opened
        node(1, "usb-Cam_1-video-index1", ":", "Cam"),                // metadata node of the same camera
        node(2, std::nullopt, ":capture:", "Dummy"),                  // no by-id link: needs the bus
        node(3, "usb-Cam_2-video-index0", "", ""),                    // udev knows no capabilities
        node(4, std::nullopt, ":capture:", "Dummy"),                  // the same bus and card again
        node(5, "usb-Cam_1-video-index0", ":capture:", ""),           // a repeated link name
    };
    std::vector<std::string> queried;
    const auto cameras = camerasFromNodes(nodes, [&](const V4L2Node& n) -> std::optional<V4L2Capabilities> {
        queried.push_back(n.devnode);
        if (n.number == 3) return V4L2Capabilities{.card = "Queried Cam", .busInfo = "usb-2", .videoCapture = true};
        return V4L2Capabilities{.card = "Dummy video device", .busInfo = "platform:v4l2loopback-000", .videoCapture = true};
    });
    EXPECT_EQ(queried, (std::vector<std::string>{"/dev/video2", "/dev/video3", "/dev/video4"}));
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& camera : cameras) found.emplace_back(camera.device.id, camera.device.name + " @" + camera.devnode);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                         {"usb-Cam_1-video-index0", "Cam @/dev/video0"},
                         {"platform:v4l2loopback-000/Dummy video device", "Dummy video device @/dev/video2"},
                         {"usb-Cam_2-video-index0", "Queried Cam @/dev/video3"},
                         {"platform:v4l2loopback-000/Dummy video device#2", "Dummy video device @/dev/video4"},
                         {"usb-Cam_1-video-index0#2", "usb-Cam_1-video-index0 @/dev/video5"},
                     }));
}

TEST(V4L2Nodes, QueriedCapabilitiesAreKeptUntilUdevSetsTheNodeUpAgain) {
    V4L2CapabilityCache cache;
    int opens = 0;
    bool refuse = false;
    auto open = [&](const V4L2Node&) -> std::optional<V4L2Capabilities> {
        ++opens;
        if (refuse) return std::nullopt;
        return V4L2Capabilities{.card = "Cam " + std::to_string(opens), .busInfo = "bus", .videoCapture = true};
    };
    V4L2Node node{.devnode = "/dev/video2", .number = 2, .byId = {}, .udevCapabilities = {}, .udevProduct = {},
                  .udevInitialized = "1000"};
    EXPECT_EQ(cache.query(node, open)->card, "Cam 1");
    EXPECT_EQ(cache.query(node, open)->card, "Cam 1");
    EXPECT_EQ(opens, 1);
    node.udevInitialized = "2000";  // plugged in anew
    EXPECT_EQ(cache.query(node, open)->card, "Cam 2");
    node.udevInitialized = "3000";
    refuse = true;  // a refusal is not kept
    EXPECT_FALSE(cache.query(node, open));
    refuse = false;
    EXPECT_EQ(cache.query(node, open)->card, "Cam 4");
    node.udevInitialized.clear();  // udev keeps no database here: always asked
    cache.query(node, open);
    cache.query(node, open);
    EXPECT_EQ(opens, 6);
}

TEST(LiveCameraCaptureSystem, IdentifiersAreMatchedNeverOpenedAsPaths) {
    auto cameras = LiveCameraCaptureSystem::create();
    for (const CameraDevice& device : cameras->devices()) {
        EXPECT_FALSE(device.id.starts_with("/dev/")) << device.id;
        EXPECT_FALSE(device.name.empty());
    }
    EXPECT_FALSE(cameras->device("/dev/video0"));
    EXPECT_FALSE(cameras->isConnected("/dev/video0"));
    auto session = cameras->makeSession();
    const auto opened = session->setInput(CameraDevice{"/dev/video0", "a path"});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().domain, "POSIX");
    EXPECT_EQ(opened.error().code, ENODEV);
    EXPECT_FALSE(session->inputDeviceID());
}

}  // namespace
}  // namespace veltrin

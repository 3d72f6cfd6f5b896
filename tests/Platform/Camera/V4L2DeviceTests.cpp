#include <gtest/gtest.h>

#include "Platform/Camera/LiveCameraAuthorizationProvider.hpp"
#include "Platform/Camera/LiveCameraCaptureSystem.hpp"
#include "Platform/Camera/V4L2DeviceIdentity.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

TEST(LiveCameraAuthorization, OnlyARefusedOpenDeniesAccess) {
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
    for (const Case& c : cases) EXPECT_EQ(cameraAuthorizationFromOpenResults(c.results), c.expected);

    // Requesting access prompts nobody and answers from the current state.
    LiveCameraAuthorizationProvider provider;
    const State state = provider.authorizationState();
    EXPECT_NE(state, State::notDetermined);
    EXPECT_NE(state, State::restricted);
    std::optional<bool> granted;
    provider.requestAccess([&](bool g) { granted = g; });
    EXPECT_EQ(granted, state == State::authorized);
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

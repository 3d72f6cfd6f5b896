#include "VeltrinRuntime/LiveRuntimeProbes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>

#include "Camera/FakeCamera.hpp"
#include "Support/TemporaryFolder.hpp"
#include "VeltrinRuntime/AdvertisedServiceName.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkStatus.hpp"

namespace veltrin {
namespace {

TEST(LiveRuntimeProbes, NoLocalNetworkProtectionOnThisSystem) {
    EXPECT_FALSE(liveLocalNetworkProtectionApplies());
    EXPECT_EQ(LocalNetworkStatus::initial(liveLocalNetworkProtectionApplies()).privacy,
              NetworkPrivacyStatus::notApplicable);
}

TEST(LiveRuntimeProbes, CameraExistsComparesIdentifiersExactlyAndFollowsPlugging) {
    auto cameras = std::make_shared<test::FakeCameraSystem>(std::vector<CameraDevice>{});
    const auto exists = liveCameraExists(cameras);
    EXPECT_FALSE(exists(std::nullopt));
    EXPECT_FALSE(exists("usb-Cam_1-video-index0"));

    cameras->plugIn({"usb-Cam_1-video-index0", "Cam"});
    EXPECT_TRUE(exists(std::nullopt));
    EXPECT_TRUE(exists("usb-Cam_1-video-index0"));
    for (const char* other : {"usb-Cam_1-video-index", "USB-CAM_1-VIDEO-INDEX0", "usb-Cam_1-video-index0 ", ""}) {
        EXPECT_FALSE(exists(std::string(other))) << other;
    }
    cameras->unplug("usb-Cam_1-video-index0");
    EXPECT_FALSE(exists(std::nullopt));
}

TEST(AdvertisedServiceName, ReadsThePrettyHostNameOfMachineInfo) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"PRETTY_HOSTNAME=\"Pepe's Laptop\"\n", "Pepe's Laptop"},
        {"PRETTY_HOSTNAME='Mesa \"azul\"'\nCHASSIS=laptop\n", "Mesa \"azul\""},
        {"  PRETTY_HOSTNAME = Oficina\\ 2  \n", "Oficina 2"},
        {"PRETTY_HOSTNAME=\"a \\\"b\\\" \\\\ \\$c\"", "a \"b\" \\ $c"},
        {"PRETTY_HOSTNAME=\"Portátil de Ana\"\r\n", "Portátil de Ana"},
        {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
        {"# PRETTY_HOSTNAME=commented\n;PRETTY_HOSTNAME=also\n", std::nullopt},
        {"PRETTY_HOSTNAMES=other\nXPRETTY_HOSTNAME=x\n", std::nullopt},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"unterminated\n", std::nullopt},
        {"PRETTY_HOSTNAME=bad\\", std::nullopt},
        {"PRETTY_HOSTNAME=\xff\xfe\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(prettyHostname(c.text), c.expected) << c.text;
}

TEST(AdvertisedServiceName, FitsDNSServiceDiscoveryAndFallsBack) {
    EXPECT_EQ(serviceNameFrom("Mac de Ana"), "Mac de Ana");
    const std::string long64(64, 'a');
    EXPECT_EQ(serviceNameFrom(long64), std::string(63, 'a'));
    // Cut at a character boundary: 62 ASCII bytes and a two-byte letter would make 64.
    EXPECT_EQ(serviceNameFrom(std::string(62, 'a') + "ñ"), std::string(62, 'a'));
    EXPECT_EQ(serviceNameFrom(std::string(61, 'a') + " ñ"), std::string(61, 'a'));
    EXPECT_EQ(serviceNameFrom("   "), std::nullopt);
    EXPECT_EQ(serviceNameFrom("\xc3"), std::nullopt);

    configuration_test::TemporaryFolder folder;
    configuration_test::writeFile(folder / "machine-info", "PRETTY_HOSTNAME=\"Mesa de trabajo\"\n");
    EXPECT_EQ(advertisedServiceName(folder / "machine-info"), "Mesa de trabajo");
    // Without a pretty name: the host name.
    std::array<char, 256> host{};
    ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
    const std::string expected = serviceNameFrom(host.data()).value_or("veltrin-host");
    EXPECT_EQ(advertisedServiceName(folder / "missing"), expected);
    configuration_test::writeFile(folder / "empty", "PRETTY_HOSTNAME=\n");
    EXPECT_EQ(advertisedServiceName(folder / "empty"), expected);
}

}  // namespace
}  // namespace veltrin

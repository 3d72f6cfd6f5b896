// veltrin-system-provision: sets two computers up for the system test with the product's own
// stores (see SystemProvisioning.hpp). Test-only; never installed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/X11Host/X11CalibrationScreenSource.hpp"
#include "Support/SystemProvisioning/SystemProvisioning.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutDetectionError.hpp"
#include "VeltrinRovoriApp/LiveCalibrationLayoutProvider.hpp"
#include "VeltrinRuntime/ConfigStore.hpp"

namespace {

using namespace veltrin;
using namespace veltrin::system_provisioning;

constexpr std::string_view kUsage = R"(usage: veltrin-system-provision STEP [OPTIONS]

Sets this computer up as a person would through the application's windows, writing the
configuration folder (the application's: $XDG_DATA_HOME/Veltrin, else
$HOME/.local/share/Veltrin) and the keys in the Secret Service of DBUS_SESSION_BUS_ADDRESS (an unlocked keyring).
The host and satellite steps read the display layout from the X server of DISPLAY, so the
calibration is made for the screens the application will see. Role, pairing, the recorded
camera ("veltrin-recorded-camera", see VELTRIN_RECORDED_CAMERA_FOLDER), a calibration under
which a frontal face looks at this computer and a face turned away does not, the input
permission's onboarding and control mode are committed: the application starts straight into
automatic input control. Run the steps in this order, each on its own computer:

  host --invitation FILE
      Host, step 1: makes an invitation and writes it to FILE (mode 0600).
  satellite --invitation FILE --handshake FILE2 [--wrong-key] [--manual-address HOST]
      Satellite, step 2: imports the invitation, writes the handshake's two hellos to FILE2
      (mode 0600), derives and stores the pair key as a link handshake does, and commits.
      --wrong-key then replaces the stored pair key with random bytes: this satellite never links.
      --manual-address types HOST (a name or address) into the manual-address form: the
      satellite dials it at the invitation's port instead of looking for the host.
  host-finish --handshake FILE2
      Host, step 3: derives and stores the same pair key from FILE2, commits the satellite as
      its peer, and commits.
  tamper --invitation FILE --out FILE3
      Writes the invitation with one bit of its secret flipped: still well formed, so a
      satellite imports it (step 2 with --invitation FILE3), but it never links.

Steps 1 and 2 need a configuration folder that holds no configuration and no draft.
Exit status 0 on success, 1 with the reason on standard error, 2 for words it does not know.
)";

struct Arguments {
    std::string step;
    std::optional<std::filesystem::path> invitation;
    std::optional<std::filesystem::path> handshake;
    std::optional<std::filesystem::path> out;
    std::optional<std::string> manualAddress;
    bool wrongKey = false;
};

std::optional<Arguments> parse(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Arguments arguments;
    arguments.step = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--wrong-key") {
            arguments.wrongKey = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::filesystem::path value = argv[++i];
        if (word == "--invitation") {
            arguments.invitation = value;
        } else if (word == "--handshake") {
            arguments.handshake = value;
        } else if (word == "--out") {
            arguments.out = value;
        } else if (word == "--manual-address") {
            arguments.manualAddress = value.string();
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "veltrin-system-provision: %s\n", why.c_str());
    return 1;
}

Result<CalibrationLayout> displayLayout() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return std::unexpected("DISPLAY is not set");
    std::shared_ptr<CalibrationScreenSource> screens = X11CalibrationScreenSource::open(display);
    if (!screens) return std::unexpected(std::string("the X server ") + display + " cannot be reached");
    auto layout = LiveCalibrationLayoutProvider(screens).currentLayout(std::nullopt);
    if (!layout) {
        const std::string why =
            std::visit([](const auto& error) { return std::string(description(error)); }, layout.error());
        return std::unexpected("the display layout cannot be read: " + why);
    }
    return std::move(*layout);
}

Result<Computer> thisComputer() {
    auto folder = ConfigStore::directory();
    if (!folder) return std::unexpected("no configuration folder: " + describe(folder.error()));
    return Computer{*folder, nullptr};
}

int run(const Arguments& a) {
    if (a.step == "tamper") {
        if (!a.invitation || !a.out) return fail("tamper needs --invitation and --out");
        auto done = tamperInvitation(*a.invitation, *a.out);
        return done ? 0 : fail(done.error());
    }
    auto computer = thisComputer();
    if (!computer) return fail(computer.error());
    if (a.step == "host-finish") {
        if (!a.handshake) return fail("host-finish needs --handshake");
        auto done = finishHost(*computer, *a.handshake);
        return done ? 0 : fail(done.error());
    }
    if (a.step != "host" && a.step != "satellite") return fail("unknown step " + a.step);
    if (!a.invitation) return fail(a.step + " needs --invitation");
    auto layout = displayLayout();
    if (!layout) return fail(layout.error());
    if (a.step == "host") {
        auto done = provisionHost(*computer, *layout, *a.invitation);
        return done ? 0 : fail(done.error());
    }
    if (!a.handshake) return fail("satellite needs --handshake");
    auto done = provisionSatellite(*computer, *layout, *a.invitation, *a.handshake, a.wrongKey, a.manualAddress);
    return done ? 0 : fail(done.error());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
        return 2;
    }
    return run(*arguments);
}

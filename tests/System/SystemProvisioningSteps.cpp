#include "System/SystemProvisioningSteps.hpp"

#include <vector>

namespace veltrin::testing_system {
namespace {

std::optional<std::string> step(SystemRig& rig, const RigComputer& computer, const std::string& name,
                                const std::vector<std::string>& words) {
    auto environment = rig.sessionEnvironment(computer);
    environment.push_back("DISPLAY=" + computer.display);
    std::vector<std::string> command = {VELTRIN_PROVISION_PROGRAM};
    command.insert(command.end(), words.begin(), words.end());
    const auto status = rig.run(computer, name, environment, command);
    if (!status) return name + ": " + status.error();
    if (*status != 0) return name + " ended with status " + std::to_string(*status) + ":\n" + rig.log(computer, name);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> provisionPair(SystemRig& rig, Pairing pairing, const std::optional<std::string>& manualAddress) {
    const std::string invitation = (rig.folder() / "invitation.vtinvite").string();
    const std::string tampered = (rig.folder() / "tampered.vtinvite").string();
    const std::string handshake = (rig.folder() / "handshake").string();
    if (auto failure = step(rig, rig.host(), "provision-host", {"host", "--invitation", invitation})) return failure;
    if (pairing == Pairing::tamperedInvitation) {
        if (auto failure = step(rig, rig.host(), "provision-tamper", {"tamper", "--invitation", invitation, "--out", tampered})) {
            return failure;
        }
    }
    std::vector<std::string> satellite = {"satellite", "--invitation",
                                          pairing == Pairing::tamperedInvitation ? tampered : invitation,
                                          "--handshake", handshake};
    if (pairing == Pairing::wrongKey) satellite.push_back("--wrong-key");
    if (manualAddress) satellite.insert(satellite.end(), {"--manual-address", *manualAddress});
    if (auto failure = step(rig, rig.satellite(), "provision-satellite", satellite)) return failure;
    return step(rig, rig.host(), "provision-host-finish", {"host-finish", "--handshake", handshake});
}

}  // namespace veltrin::testing_system

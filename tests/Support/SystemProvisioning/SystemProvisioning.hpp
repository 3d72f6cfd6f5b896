#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "GazeCore/CalibrationLayout.hpp"
#include "GazeCore/GazeCalibration.hpp"
#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"

// The state a person sets up through the windowed application (role, pairing by invitation file,
// camera choice, calibration, input permission, control mode) written with the product's own
// stores, so that the system test's two applications start set up, straight into automatic input
// control. Every step runs the runtime's own start-up preparation first and goes through the
// configuration coordinator's transactions and the pairing coordinator.
//
// Pairing runs the handshake's credential steps of both computers over one pair of hellos that
// the satellite writes into the handshake file: each computer derives the pair's key from the
// invitation's bootstrap secret and the transcript, stores it and commits the other computer as
// its peer, exactly as a link handshake does; only the sealed records are not exchanged. So:
//   1. provisionHost: role, camera, calibration, an invitation exported to a file;
//   2. provisionSatellite: the same, the invitation imported from that file, the hellos written,
//      the satellite's side of the handshake committed, the configuration committed;
//   3. finishHost: the host's side of the handshake from the hellos, the configuration committed.
namespace veltrin::system_provisioning {

// One computer's stores: its configuration folder and its secret store (null: the Secret Service
// of the session bus).
struct Computer {
    std::filesystem::path folder;
    std::shared_ptr<GenericPasswordStore> secrets;
};

template <typename T>
using Result = std::expected<T, std::string>;

// The calibration of one person at a camera above the screens: looking at the screens is a head
// turned at most 15° either way and pitched between -25° and 20°; looking down at the keyboard
// (pitch from -70° to -35°) is neutral; anything else (a head turned towards the other computer)
// is not this computer's. One region per display of `layout`, each the whole screens' box.
// Measured by the application's face analyser, the frontal photographs of the head-pose test
// data (face02, face14) read within 3° of straight ahead, the turned ones (face06, face00)
// 27° to 35° to the side.
GazeCalibration provisionedCalibration(const CalibrationLayout& layout);

// Step 1, on the host: returns the invitation file written to `invitationFile` (mode 0600).
Result<std::filesystem::path> provisionHost(const Computer& computer, const CalibrationLayout& layout,
                                            const std::filesystem::path& invitationFile);

// Step 2, on the satellite: imports `invitationFile`, writes the hellos to `handshakeFile` (mode
// 0600) and commits. With `wrongKey` the stored pair key is replaced by random bytes afterwards,
// so this satellite never links. With `manualAddress` the host's address is typed into the
// manual-address form (the invitation's port kept): the satellite dials it, no discovery needed.
Result<void> provisionSatellite(const Computer& computer, const CalibrationLayout& layout,
                                const std::filesystem::path& invitationFile, const std::filesystem::path& handshakeFile,
                                bool wrongKey = false, std::optional<std::string> manualAddress = std::nullopt);

// Step 3, on the host: its side of the handshake from `handshakeFile`, then the commit.
Result<void> finishHost(const Computer& computer, const std::filesystem::path& handshakeFile);

// Writes to `tamperedFile` (mode 0600) the invitation of `invitationFile` with one bit of its
// bootstrap secret flipped: still well formed, imported without complaint, never linking.
Result<void> tamperInvitation(const std::filesystem::path& invitationFile, const std::filesystem::path& tamperedFile);

}  // namespace veltrin::system_provisioning

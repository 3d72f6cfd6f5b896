#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltrinRovoriApp/CameraTestState.hpp"
#include "VeltrinRovoriApp/LineWriter.hpp"

namespace veltrin {

class CameraCaptureSystem;
struct CameraDevice;
class MainThreadExecutor;
class PoseCameraSource;

// The commands the application program runs without its runtime, link or configuration
// stores: tools for the person installing or tuning the system. They write plain lines.
namespace HeadlessCommands {

// The warning printed before a report computed from too little data; it ends in its own
// line break, so an empty line follows it.
inline constexpr std::string_view insufficientDataText =
    "\u26A0\uFE0E Datos insuficientes (mínimo 0,5 h medidas y 5 latencias E2E) — no concluyas nada aún.\n";
inline constexpr std::string_view journalErrorPrefix = "ERROR: no se pudo leer el journal de métricas: ";

// One line per camera, in the platform's order: the identifier, two spaces, the name.
void cameras(const CameraCaptureSystem& cameras, const LineWriter& output = standardOutputWriter());
void cameras(const std::vector<CameraDevice>& cameras, const LineWriter& output = standardOutputWriter());

// What the live camera test runs on; the program makes it from the platform's parts.
struct CameraTestParts {
    std::shared_ptr<const CameraCaptureSystem> cameras;
    // A new camera source whose main-thread work runs on `mainThread`.
    std::function<std::shared_ptr<PoseCameraSource>(std::shared_ptr<MainThreadExecutor> mainThread)> makeSource;
};

// The live camera test up to the point where it only waits: lists the cameras when no
// identifier is given, routes the source's samples to a new CameraTestState and its
// device losses to a line each, starts the source (a failed start is reported and the
// source recovers on its own) and says how to stop. Call it on a thread the source's
// main-thread executor does not run on: starting waits for the capture queue.
std::shared_ptr<CameraTestState> startCameraTest(const std::optional<std::string>& deviceID,
                                                 const CameraCaptureSystem& cameras,
                                                 const std::shared_ptr<PoseCameraSource>& source,
                                                 const LineWriter& output = standardOutputWriter());

// The live camera test on that camera (none: the default one). Never returns: the
// process ends when it is interrupted (Ctrl-C keeps SIGINT's default action). Its main
// executor is a serial queue of its own; the calling thread starts the camera and then
// waits for ever.
[[noreturn]] void cameraTest(const std::optional<std::string>& deviceID, const CameraTestParts& parts,
                             const LineWriter& output = standardOutputWriter());

// The gate report of the journal at `journalURL` (a missing file is an empty journal).
// Returns false, after one line on `errorOutput` and nothing on `output`, when the file
// cannot be read or a complete line does not decode.
bool metrics(const std::filesystem::path& journalURL, const LineWriter& output = standardOutputWriter(),
             const LineWriter& errorOutput = standardErrorWriter());

// The "metrics" command: the gate report of this user's journal. The process's exit
// status: 0 once the report is printed, 1 after one error line (no journal location, or
// as metrics()).
int metricsCommand(const LineWriter& output = standardOutputWriter(),
                   const LineWriter& errorOutput = standardErrorWriter());

}  // namespace HeadlessCommands

}  // namespace veltrin

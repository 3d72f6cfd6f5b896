#include "VeltrinRovoriApp/HeadlessCommands.hpp"

#include <unistd.h>

#include <string>
#include <utility>

#include "RovoriMetrics/JournalGateReport.hpp"
#include "RovoriMetrics/Journal.hpp"
#include "Toolkit/PrintfFormat.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "Toolkit/SerialQueueMainExecutor.hpp"
#include "VeltrinRovoriApp/CameraStartErrorText.hpp"
#include "VeltrinRuntime/Camera/CameraCapture.hpp"
#include "VeltrinRuntime/Camera/MainThreadExecutor.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"
#include "VeltrinRuntime/ConfigStore.hpp"
#include "VeltrinRuntime/LiveScheduler.hpp"

namespace veltrin::HeadlessCommands {

namespace {

std::string latencyText(const std::optional<double>& ms) {
    return ms ? printfFormat("%.0f ms", *ms) : std::string("—");
}

}  // namespace

void cameras(const CameraCaptureSystem& cameras, const LineWriter& output) {
    HeadlessCommands::cameras(CameraPoseSource::availableCameras(cameras), output);
}

void cameras(const std::vector<CameraDevice>& cameras, const LineWriter& output) {
    for (const CameraDevice& camera : cameras) {
        output(camera.id + "  " + camera.name);
    }
}

std::shared_ptr<CameraTestState> startCameraTest(const std::optional<std::string>& deviceID,
                                                 const CameraCaptureSystem& cameras,
                                                 const std::shared_ptr<PoseCameraSource>& source,
                                                 const LineWriter& output) {
    if (!deviceID) {
        output("Cámaras disponibles:");
        for (const CameraDevice& camera : CameraPoseSource::availableCameras(cameras)) {
            output("  " + camera.id + "  " + camera.name);
        }
    }

    auto state = std::make_shared<CameraTestState>(output);
    // The handlers live in the source: they hold it weakly.
    std::weak_ptr<PoseCameraSource> weakSource = source;
    source->setOnSample([state, weakSource](std::optional<PoseSample> sample, double confidence, double capturedAtMs) {
        if (auto strong = weakSource.lock()) state->record(sample, confidence, capturedAtMs, *strong);
    });
    source->setOnDeviceLost([output](double atMs) {
        output(printfFormat("SALUD cámara: no operativa/interrumpida @ %.0f ms", atMs));
    });

    if (auto started = source->start(deviceID); !started) {
        std::string reason = cameraStartErrorText(started.error());
        if (!reason.ends_with('.')) reason += '.';
        output("Inicio degradado: " + reason + " Esperando recuperación…");
    }
    output("Capturando (Ctrl-C para salir)...");
    return state;
}

void cameraTest(const std::optional<std::string>& deviceID, const CameraTestParts& parts, const LineWriter& output) {
    // None of these is ever destroyed: the process ends by its interrupt.
    auto* mainQueue = new SerialQueue("veltrin.main");
    auto* mainExecutor = new SerialQueueMainExecutor(*mainQueue);
    auto* scheduler = new LiveScheduler(*mainExecutor);
    std::shared_ptr<MainThreadExecutor> mainThread;
    mainQueue->sync([&] { mainThread = std::make_shared<SchedulerMainThreadExecutor>(*scheduler); });

    const std::shared_ptr<PoseCameraSource> source = parts.makeSource(mainThread);
    const auto state = startCameraTest(deviceID, *parts.cameras, source, output);
    for (;;) ::pause();
}

bool metrics(const std::filesystem::path& journalURL, const LineWriter& output, const LineWriter& errorOutput) {
    // Summarised while it is read: a journal of millions of lines is never held in memory.
    const auto read = readJournalGateReport(journalURL);
    if (!read) {
        errorOutput(std::string(journalErrorPrefix) + description(read.error()));
        return false;
    }
    const GateReport report = read->report();
    if (report.insufficientData) output(insufficientDataText);
    output(printfFormat("Gates de mirada — %.2f h medidas (por sesiones del journal):\n"
                        "  Cambios NO DESEADOS/hora: %6.2f   (GATE: <1)\n"
                        "  Cambios totales/hora:     %6.1f   (informativo)\n"
                        "  Cambios tecleando:        %6d · %5.2f/8 h medidas (GATE: <1)",
                        report.hoursMeasured, report.unwantedSwitchesPerHour, report.totalSwitchesPerHour,
                        report.switchesDuringTyping, report.switchesDuringTypingPer8Hours));
    output("  Latencia E2E · cota sup. P50: " + latencyText(report.latencyP50Ms) + " (gate: ≤800)");
    output("  Latencia E2E · cota sup. P95: " + latencyText(report.latencyP95Ms) + " (gate: ≤1500)");
    output("  Muestras de latencia:          " + std::to_string(report.latencySamples));
    return true;
}

int metricsCommand(const LineWriter& output, const LineWriter& errorOutput) {
    const auto journal = ConfigStore::journalURL();
    if (!journal) {
        errorOutput(std::string(journalErrorPrefix) + describe(journal.error()));
        return 1;
    }
    return metrics(*journal, output, errorOutput) ? 0 : 1;
}

}  // namespace veltrin::HeadlessCommands

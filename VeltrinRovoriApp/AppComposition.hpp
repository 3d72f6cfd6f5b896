#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "VeltrinRovoriApp/AppCompositionPieces.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/CalibrationTargetOverlayCoordinator.hpp"
#include "VeltrinRovoriApp/StartupProblem.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"

namespace veltrin {

// The composition root of the windowed application, one per process: builds the runtime
// over the stores, the pairing services, the display-layout reader and calibration overlay,
// the action adapters and the model, and wires them (every snapshot to the overlay, then to
// the model). Before the runtime starts it checks every stored calibration against the
// displays connected and has the runtime invalidate those that no longer fit; afterwards it
// does the same on every change of the screens. Main executor only; shared-owned, and every
// task or handler it starts holds it (or the runtime) weakly.
//
// A failed preparation of the local configuration never stops the application: it starts
// in onboarding with a fresh draft, no pairing services and the error in the first snapshot.
class AppComposition : public std::enable_shared_from_this<AppComposition> {
public:
    static constexpr std::string_view preparationFallbackText = "Veltrin no pudo preparar su configuración local.";
    static constexpr std::string_view displayArrangementChangedText =
        "Cambió la disposición de pantallas. Revisa el mapa y recalibra antes de confiar en la clasificación.";

    // The local state the runtime starts from, read from the stores.
    struct Start {
        RuntimeMode mode;
        PeerID localPeerID;
        std::optional<ActiveConfig> activeConfig;
        std::optional<RuntimeError> startupError;
        std::shared_ptr<PairingCoordinator> pairingCoordinator;
        // Why this computer must not start at all (its keyring, a damaged file): the window
        // shows it instead of a composition made over the degraded state above.
        std::optional<StartupProblem> problem;
    };

    // Prepares the stores (`RuntimeBootstrap::prepare`) on the caller's thread, which may
    // wait for the keyring: the windowed application calls it off the main executor.
    static Start prepare(const std::expected<std::shared_ptr<RuntimeBootstrap>, ConfigurationError>& bootstrap,
                         bool forceOnboarding);

    // Builds and wires everything synchronously on the main executor over a prepared start,
    // starting no resource (no camera, network or helper); the model has seen the runtime's
    // first snapshot.
    static std::shared_ptr<AppComposition> make(AppCompositionPieces pieces, Start start);
    // The same, preparing the stores first on the main executor.
    static std::shared_ptr<AppComposition> make(AppCompositionPieces pieces, bool forceOnboarding);

    AppComposition(const AppComposition&) = delete;
    AppComposition& operator=(const AppComposition&) = delete;

    // Called once: takes the start-up reservation at once, then a task on the main executor
    // has the runtime apply it (at most three applications, the displays checked again after
    // each) and starts the runtime.
    void start();

    const std::shared_ptr<RovoriRuntime>& runtime() const { return runtime_; }
    const std::shared_ptr<AppModel>& model() const { return model_; }
    const std::shared_ptr<CalibrationTargetOverlayCoordinator>& calibrationOverlay() const {
        return calibrationOverlay_;
    }
    const std::shared_ptr<CalibrationLayoutProviding>& calibrationLayoutProvider() const {
        return calibrationLayoutProvider_;
    }
    // None when the stores could not be made.
    const std::shared_ptr<RuntimeBootstrap>& bootstrap() const { return bootstrap_; }

    // Whether an unreachable helper may be replaced: loads the active configuration each
    // time; a failed load → false, none → true, input mode "control" → false, else true.
    // Any thread.
    static bool canReplaceUnreachableHelper(const RuntimeConfigurationManaging& configuration);

private:
    // A display-topology reservation and the calibrations it concerns.
    struct ReservedCalibrationTopologyInvalidation {
        enum class Case : std::uint8_t { draft, all, activeRollback };
        Case kind;
        std::uint64_t reservation;
    };
    using Reserved = ReservedCalibrationTopologyInvalidation;
    using ModelUpdate = std::function<void(AppModel&)>;

    AppComposition() = default;

    void displayTopologyDidChange();
    std::optional<Reserved> reserveStartupCalibrationTopologyInvalidation();
    std::optional<Reserved> reserveMeasuringCalibrationTopologyInvalidation(const ActiveConfig& config);
    std::optional<Reserved> reserveOnboardingCalibrationTopologyInvalidation(const OnboardingDraft& draft);
    void invalidateCalibrationTopology(const ModelUpdate& modelUpdate);
    void invalidateInstalledCalibrationTopology();
    bool layoutMatchesLiveDisplays(const CalibrationLayout& stored);
    void spawn(asio::awaitable<void> task);

    static asio::awaitable<void> applyReservedCalibrationTopologyInvalidation(
        std::shared_ptr<CalibrationDisplayTopologyReporting> reports, Reserved reserved);
    static asio::awaitable<void> runStart(std::weak_ptr<AppComposition> weakSelf, std::optional<Reserved> first);
    static asio::awaitable<void> applyLater(std::weak_ptr<AppComposition> weakSelf, Reserved reserved);

    std::shared_ptr<RovoriRuntime> runtime_;
    std::shared_ptr<AppModel> model_;
    std::shared_ptr<CalibrationTargetOverlayCoordinator> calibrationOverlay_;
    std::shared_ptr<CalibrationLayoutProviding> calibrationLayoutProvider_;
    std::shared_ptr<RuntimeBootstrap> bootstrap_;
    std::shared_ptr<CalibrationDisplayTopologyReporting> topologyReports_;
    MainExecutor* mainExecutor_ = nullptr;
};

}  // namespace veltrin

// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "VeltrinRovoriApp/AppComposition.hpp"

#include <exception>
#include <string>
#include <utility>

#include "Toolkit/Precondition.hpp"
#include "VeltrinRovoriApp/AppErrorWrapping.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutDetector.hpp"
#include "VeltrinRovoriApp/ClipboardSecretCleaner.hpp"
#include "VeltrinRovoriApp/LiveCalibrationLayoutProvider.hpp"
#include "VeltrinRovoriApp/MainTimerScheduling.hpp"
#include "VeltrinRovoriApp/PairingDocumentHandler.hpp"
#include "VeltrinRovoriApp/PairingShareService.hpp"
#include "VeltrinRovoriApp/RovoriRuntimeTopologyReports.hpp"
#include "VeltrinRovoriApp/RovoriRuntimeUserOperations.hpp"
#include "VeltrinRovoriApp/RuntimeHomeActions.hpp"
#include "VeltrinRovoriApp/RuntimeOnboardingActions.hpp"
#include "VeltrinRovoriApp/RuntimePairingInvitationActions.hpp"
#include "VeltrinRovoriApp/RuntimePairingInvitationImporter.hpp"
#include "VeltrinRovoriApp/SystemPairingAirDropSessionFactory.hpp"
#include "VeltrinRovoriApp/SystemSecretPasteboard.hpp"
#include "VeltrinRovoriApp/UnavailableConfigurationStore.hpp"
#include "VeltrinRovoriApp/UserFacingErrorDescription.hpp"
#include "Toolkit/SpawnOnMainExecutor.hpp"

namespace veltrin {

namespace {

// Start-up applies at most this many invalidations before the runtime starts anyway.
constexpr int maximumStartupApplications = 3;

using PreparedStart = AppComposition::Start;

PreparedStart degradedStart(const std::shared_ptr<RuntimeBootstrap>& bootstrap, const AppError& error) {
    std::optional<PeerID> stored;
    if (bootstrap) stored = bootstrap->installationIdentityStore()->currentIfPresent();
    return PreparedStart{
        .mode = RuntimeMode::onboarding(OnboardingDraft::fresh()),
        .localPeerID = stored ? *stored : PeerID::random(),
        .activeConfig = std::nullopt,
        .startupError = RuntimeError::configurationFailed(
            userFacingErrorDescription(error, AppComposition::preparationFallbackText)),
        .pairingCoordinator = nullptr,
        .problem = std::nullopt,
    };
}

// The pairing role the model starts with.
std::optional<RuntimeRole> startingPairingRole(const RuntimeMode& mode, const std::optional<ActiveConfig>& active) {
    switch (mode.kind()) {
        case RuntimeMode::Case::onboarding:
            return std::get<RuntimeMode::Onboarding>(mode.value).draft.role;
        case RuntimeMode::Case::measuring:
            return std::get<RuntimeMode::Measuring>(mode.value).config.role;
        case RuntimeMode::Case::calibrating: {
            const CalibrationContext& context = std::get<RuntimeMode::Calibrating>(mode.value).context;
            if (context.kind() == CalibrationContext::Case::draft) {
                return std::get<CalibrationContext::Draft>(context.value).draft.role;
            }
            return std::get<CalibrationContext::Active>(context.value).config.role;
        }
        case RuntimeMode::Case::paused:
        case RuntimeMode::Case::stopping:
            if (active) return active->role;
            return std::nullopt;
    }
    return std::nullopt;
}

const std::optional<CalibrationLayout>* storedLayout(const std::optional<GazeCalibration>& calibration) {
    if (!calibration || !calibration->layout) return nullptr;
    return &calibration->layout;
}

}  // namespace

bool AppComposition::canReplaceUnreachableHelper(const RuntimeConfigurationManaging& configuration) {
    const auto loaded = configuration.loadActiveConfiguration();
    if (!loaded) return false;
    if (!*loaded) return true;
    return (*loaded)->inputMode != InputMode::control;
}

AppComposition::Start AppComposition::prepare(
    const std::expected<std::shared_ptr<RuntimeBootstrap>, ConfigurationError>& made, bool forceOnboarding) {
    if (!made) return degradedStart(nullptr, appError(made.error()));
    const std::shared_ptr<RuntimeBootstrap>& bootstrap = *made;
    auto prepared = bootstrap->prepare(forceOnboarding);
    if (!prepared) {
        PreparedStart start = degradedStart(bootstrap, appError(prepared.error()));
        start.problem = StartupProblem::of(prepared.error(), bootstrap->directory());
        return start;
    }
    auto coordinator = bootstrap->preparedPairingCoordinator();
    if (!coordinator) return degradedStart(bootstrap, AppError(coordinator.error()));
    std::optional<RuntimeError> startupError;
    if (prepared->pairingRecoveryOutcome.invalidatedArtifactCount != 0) startupError = RuntimeError::pairingDiscarded();
    return PreparedStart{
        .mode = std::move(prepared->mode),
        .localPeerID = std::move(prepared->localPeerID),
        .activeConfig = std::move(prepared->activeConfig),
        .startupError = std::move(startupError),
        .pairingCoordinator = std::move(*coordinator),
        .problem = std::nullopt,
    };
}

std::shared_ptr<AppComposition> AppComposition::make(AppCompositionPieces pieces, bool forceOnboarding) {
    Start start = prepare(pieces.bootstrap, forceOnboarding);
    return make(std::move(pieces), std::move(start));
}

std::shared_ptr<AppComposition> AppComposition::make(AppCompositionPieces pieces, Start start) {
    requirePrecondition(pieces.mainExecutor != nullptr, "AppComposition: a main executor is required");
    requirePrecondition(static_cast<bool>(pieces.makeDependencies), "AppComposition: a dependency factory is required");
    requirePrecondition(pieces.calibrationTargetPanels && pieces.screenParameters,
                        "AppComposition: the calibration marker's panels and screen notifications are required");
    requirePrecondition(pieces.calibrationLayoutProvider || pieces.screens,
                        "AppComposition: a screen source or a layout reader is required");
    requirePrecondition(!pieces.bootstrap || *pieces.bootstrap != nullptr, "AppComposition: a made bootstrap is required");
    MainExecutor& executor = *pieces.mainExecutor;
    std::shared_ptr<AppComposition> self(new AppComposition());
    self->mainExecutor_ = &executor;

    // The stores and the runtime's services.
    std::shared_ptr<RuntimeBootstrap> bootstrap = pieces.bootstrap.value_or(nullptr);
    std::shared_ptr<RuntimeConfigurationManaging> configuration;
    std::shared_ptr<InputModePersisting> persister;
    if (bootstrap) {
        configuration = bootstrap->configurationCoordinator();
        persister = bootstrap->configurationCoordinator();
    } else {
        configuration = std::make_shared<UnavailableConfigurationStore>(pieces.bootstrap.error());
    }
    RuntimeDependencies dependencies = pieces.makeDependencies(
        std::move(persister), [configuration] { return canReplaceUnreachableHelper(*configuration); });

    const std::optional<RuntimeRole> pairingRole = startingPairingRole(start.mode, start.activeConfig);

    auto runtime = RovoriRuntime::make(executor, std::move(start.mode), std::move(start.localPeerID),
                                       std::move(start.activeConfig), configuration, std::move(dependencies),
                                       std::move(start.startupError));
    auto operations = std::make_shared<RovoriRuntimeUserOperations>(runtime);

    // The pairing services, only with a pairing coordinator.
    std::shared_ptr<PairingDocumentHandler> documentHandler;
    std::shared_ptr<PairingInvitationActing> invitationActions;
    if (start.pairingCoordinator) {
        auto importer = std::make_shared<RuntimePairingInvitationImporter>(operations);
        std::shared_ptr<PairingDocumentFileAccess> files = pieces.documentFiles;
        if (!files) files = std::make_shared<SystemPairingDocumentFileAccess>();
        documentHandler = std::make_shared<PairingDocumentHandler>(std::move(importer), std::move(files));

        std::shared_ptr<SecretPasteboard> pasteboard = pieces.pasteboard;
        if (!pasteboard) pasteboard = std::make_shared<SystemSecretPasteboard>();
        auto cleaner = ClipboardSecretCleaner::make(std::move(pasteboard),
                                                    std::make_shared<TimerClipboardCleanupScheduler>(executor));
        std::shared_ptr<PairingTemporaryExportStoring> exports = pieces.exportStore;
        if (!exports) exports = std::make_shared<SystemPairingTemporaryExportStore>();
        std::shared_ptr<PairingAirDropSessionCreating> sessions = pieces.airDropSessions;
        if (!sessions) sessions = std::make_shared<SystemPairingAirDropSessionFactory>();
        auto share = PairingShareService::make(executor, std::move(exports), std::move(sessions),
                                               std::make_shared<TimerPairingShareTimeoutScheduler>(executor));
        invitationActions = std::make_shared<RuntimePairingInvitationActions>(
            operations, operations, start.pairingCoordinator, std::move(cleaner), std::move(share));
    }

    // The display-layout reader, the overlay and the adapters.
    std::shared_ptr<CalibrationLayoutProviding> provider = pieces.calibrationLayoutProvider;
    if (!provider) provider = std::make_shared<LiveCalibrationLayoutProvider>(pieces.screens);
    auto overlay = CalibrationTargetOverlayCoordinator::make(executor, std::move(pieces.calibrationTargetPanels),
                                                             std::move(pieces.screenParameters));
    auto onboardingActions = std::make_shared<RuntimeOnboardingActions>(operations, operations, provider, pieces.cameras);
    auto homeActions = std::make_shared<RuntimeHomeActions>(operations, provider);

    auto model = AppModel::make(AppModel::Collaborators{
        .pairingRoleApplier = onboardingActions,
        .pairingDocumentHandler = std::move(documentHandler),
        .pairingInvitationActions = std::move(invitationActions),
        .pairingRole = pairingRole,
        .onboardingRuntime = onboardingActions,
        .homeRuntime = std::move(homeActions),
        .soundPreferences = std::move(pieces.soundPreferences),
        .decisionSoundPlayer = std::move(pieces.decisionSoundPlayer),
        .accessibilityAnnouncer = std::move(pieces.accessibilityAnnouncer),
        .mainExecutor = &executor,
        .startAgain = nullptr,
        .quitApplication = nullptr,
        .helperSupervision = std::move(pieces.helperSupervision),
        .reachableAddresses = std::move(pieces.reachableAddresses),
    });

    self->topologyReports_ = pieces.makeTopologyReports
                                 ? pieces.makeTopologyReports(runtime)
                                 : std::make_shared<RovoriRuntimeTopologyReports>(runtime);
    self->runtime_ = runtime;
    self->model_ = model;
    self->calibrationOverlay_ = overlay;
    self->calibrationLayoutProvider_ = std::move(provider);
    self->bootstrap_ = std::move(bootstrap);

    overlay->onDisplayTopologyChange = [weakSelf = std::weak_ptr<AppComposition>(self)] {
        if (auto composition = weakSelf.lock()) composition->displayTopologyDidChange();
    };
    runtime->setOnSnapshot([weakRuntime = std::weak_ptr<RovoriRuntime>(runtime),
                            weakModel = std::weak_ptr<AppModel>(model), overlay](const RuntimeSnapshot& snapshot) {
        const auto liveRuntime = weakRuntime.lock();
        if (!liveRuntime) return;
        overlay->update(snapshot.calibrationProgress);
        if (const auto liveModel = weakModel.lock()) liveModel->apply(snapshot, liveRuntime->mode());
    });
    // The first application leaves the overlay alone.
    model->apply(runtime->snapshot(), runtime->mode());
    return self;
}

// Start-up.

void AppComposition::start() {
    std::optional<Reserved> first = reserveStartupCalibrationTopologyInvalidation();
    spawn(runStart(weak_from_this(), first));
}

asio::awaitable<void> AppComposition::runStart(std::weak_ptr<AppComposition> weakSelf, std::optional<Reserved> first) {
    std::optional<Reserved> reserved = first;
    std::shared_ptr<CalibrationDisplayTopologyReporting> reports;
    {
        const auto self = weakSelf.lock();
        if (!self) co_return;
        if (!reserved) reserved = self->reserveStartupCalibrationTopologyInvalidation();
        reports = self->topologyReports_;
    }
    int applications = 0;
    while (reserved) {
        co_await applyReservedCalibrationTopologyInvalidation(reports, *reserved);
        ++applications;
        const auto self = weakSelf.lock();
        if (!self) co_return;
        if (applications >= maximumStartupApplications) break;
        const RuntimeMode& mode = self->runtime_->mode();
        if (mode.kind() == RuntimeMode::Case::onboarding) {
            reserved = self->reserveOnboardingCalibrationTopologyInvalidation(
                std::get<RuntimeMode::Onboarding>(mode.value).draft);
        } else if (mode.kind() == RuntimeMode::Case::measuring) {
            reserved = self->reserveMeasuringCalibrationTopologyInvalidation(
                std::get<RuntimeMode::Measuring>(mode.value).config);
        } else {
            reserved.reset();
        }
    }
    reports.reset();
    std::shared_ptr<RovoriRuntime> runtime;
    {
        const auto self = weakSelf.lock();
        if (!self) co_return;
        runtime = self->runtime_;
    }
    co_await runtime->start();
}

asio::awaitable<void> AppComposition::applyReservedCalibrationTopologyInvalidation(
    std::shared_ptr<CalibrationDisplayTopologyReporting> reports, Reserved reserved) {
    switch (reserved.kind) {
        case Reserved::Case::draft:
            co_await reports->draftCalibrationDisplayTopologyDidChange(reserved.reservation);
            break;
        case Reserved::Case::all:
            co_await reports->calibrationDisplayTopologyDidChange(reserved.reservation);
            break;
        case Reserved::Case::activeRollback:
            co_await reports->activeRollbackCalibrationDisplayTopologyDidChange(reserved.reservation);
            break;
    }
}

std::optional<AppComposition::Reserved> AppComposition::reserveStartupCalibrationTopologyInvalidation() {
    const RuntimeMode& mode = runtime_->mode();
    switch (mode.kind()) {
        case RuntimeMode::Case::onboarding:
            return reserveOnboardingCalibrationTopologyInvalidation(std::get<RuntimeMode::Onboarding>(mode.value).draft);
        case RuntimeMode::Case::measuring:
            return reserveMeasuringCalibrationTopologyInvalidation(std::get<RuntimeMode::Measuring>(mode.value).config);
        case RuntimeMode::Case::calibrating:
        case RuntimeMode::Case::paused:
        case RuntimeMode::Case::stopping:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AppComposition::Reserved> AppComposition::reserveMeasuringCalibrationTopologyInvalidation(
    const ActiveConfig& config) {
    const auto* layout = storedLayout(config.calibration);
    if (!layout || layoutMatchesLiveDisplays(**layout)) return std::nullopt;
    const std::uint64_t reservation = topologyReports_->reserveCalibrationDisplayTopologyChange();
    model_->setPendingRecalibrationLayout(std::nullopt);
    model_->setHomeActionError(std::string(displayArrangementChangedText));
    return Reserved{Reserved::Case::all, reservation};
}

std::optional<AppComposition::Reserved> AppComposition::reserveOnboardingCalibrationTopologyInvalidation(
    const OnboardingDraft& draft) {
    bool draftStale = false;
    if (!draft.calibrationNeedsRestart) {
        if (const auto* layout = storedLayout(draft.calibration)) draftStale = !layoutMatchesLiveDisplays(**layout);
    }
    bool rollbackStale = false;
    if (!draft.activeRollbackCalibrationNeedsRestart) {
        if (const auto layout = topologyReports_->activeCalibrationLayoutForTopologyValidation()) {
            rollbackStale = !layoutMatchesLiveDisplays(*layout);
        }
    }
    if (!draftStale && !rollbackStale) return std::nullopt;
    const std::uint64_t reservation = topologyReports_->reserveCalibrationDisplayTopologyChange();
    if (!draftStale) return Reserved{Reserved::Case::activeRollback, reservation};
    model_->calibrationDisplayTopologyChangedWhileEditing();
    return Reserved{rollbackStale ? Reserved::Case::all : Reserved::Case::draft, reservation};
}

bool AppComposition::layoutMatchesLiveDisplays(const CalibrationLayout& stored) {
    const auto live = calibrationLayoutProvider_->currentLayout(stored);
    if (!live) return false;
    return CalibrationLayoutDetector::topologyMatches(stored.displays, live->displays);
}

// Display changes.

void AppComposition::displayTopologyDidChange() {
    const RuntimeMode& mode = runtime_->mode();
    switch (mode.kind()) {
        case RuntimeMode::Case::onboarding: {
            const auto reserved =
                reserveOnboardingCalibrationTopologyInvalidation(std::get<RuntimeMode::Onboarding>(mode.value).draft);
            if (reserved) spawn(applyLater(weak_from_this(), *reserved));
            return;
        }
        case RuntimeMode::Case::measuring: {
            const auto* layout = storedLayout(std::get<RuntimeMode::Measuring>(mode.value).config.calibration);
            if (layout && layoutMatchesLiveDisplays(**layout)) return;
            invalidateInstalledCalibrationTopology();
            return;
        }
        case RuntimeMode::Case::calibrating:
            invalidateCalibrationTopology([](AppModel& model) {
                model.setCalibrationLayoutState(CalibrationLayoutLoadState::idle());
                model.setPendingRecalibrationLayout(std::nullopt);
            });
            return;
        case RuntimeMode::Case::paused:
            invalidateInstalledCalibrationTopology();
            return;
        case RuntimeMode::Case::stopping:
            return;
    }
}

asio::awaitable<void> AppComposition::applyLater(std::weak_ptr<AppComposition> weakSelf, Reserved reserved) {
    std::shared_ptr<CalibrationDisplayTopologyReporting> reports;
    {
        const auto self = weakSelf.lock();
        if (!self) co_return;
        reports = self->topologyReports_;
    }
    co_await applyReservedCalibrationTopologyInvalidation(std::move(reports), reserved);
}

void AppComposition::invalidateInstalledCalibrationTopology() {
    invalidateCalibrationTopology([](AppModel& model) {
        model.setPendingRecalibrationLayout(std::nullopt);
        model.setHomeActionError(std::string(displayArrangementChangedText));
    });
}

void AppComposition::invalidateCalibrationTopology(const ModelUpdate& modelUpdate) {
    const std::uint64_t reservation = topologyReports_->reserveCalibrationDisplayTopologyChange();
    modelUpdate(*model_);
    // The reports reach the runtime weakly: a runtime gone by then is not kept for them.
    spawn([](std::shared_ptr<CalibrationDisplayTopologyReporting> reports,
             std::uint64_t reserved) -> asio::awaitable<void> {
        co_await reports->calibrationDisplayTopologyDidChange(reserved);
    }(topologyReports_, reservation));
}

void AppComposition::spawn(asio::awaitable<void> task) { spawnOnMainExecutor(*mainExecutor_, std::move(task)); }

}  // namespace veltrin

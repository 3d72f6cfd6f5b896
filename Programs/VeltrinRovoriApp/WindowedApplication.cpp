#include "Programs/VeltrinRovoriApp/WindowedApplication.hpp"

#include <unistd.h>

#include <cstddef>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "Platform/Sound/SystemDecisionSoundPlayer.hpp"
#include "Programs/VeltrinRovoriApp/CameraModule.hpp"
#include "Programs/VeltrinRovoriApp/DisplayAvailability.hpp"
#include "Programs/VeltrinRovoriApp/LiveAppCompositionPieces.hpp"
#include "Programs/VeltrinRovoriApp/MainThreadWatch.hpp"
#include "Programs/VeltrinRovoriApp/TerminationSignalNotifier.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/LaunchDocumentCheck.hpp"
#include "VeltrinRovoriApp/LaunchDocuments.hpp"
#include "VeltrinRovoriApp/LineWriter.hpp"
#include "VeltrinRovoriApp/QtSpanishTranslations.hpp"
#include "VeltrinRovoriApp/SingleInstanceChannel.hpp"
#include "VeltrinRovoriApp/StartupForgetting.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"

// Qt's keyword macros after the runtime's headers (through the composition), whose names
// they would take.
#include <QApplication>
#include <QIcon>

namespace veltrin {

namespace {

constexpr std::string_view forwardedSetupLine =
    "Veltrin ya está abierto: empezará la configuración si está midiendo o en pausa y sin otra acción en curso; "
    "si no, espera a que termine y elige Reconfigurar… en su menú.";

// The runtime's orderly stop, holding the composition only while it looks the runtime up.
asio::awaitable<void> stopCompositionRuntime(std::weak_ptr<AppComposition> weakComposition) {
    std::shared_ptr<RovoriRuntime> runtime;
    if (auto composition = weakComposition.lock()) runtime = composition->runtime();
    if (!runtime) co_return;
    co_await runtime->stop(stopTimeoutMs);
}

// One document through the model's own opening; false (cancelled) once the composition is gone.
asio::awaitable<bool> openWithCompositionModel(std::weak_ptr<AppComposition> weakComposition, PairingDocumentURL url) {
    std::shared_ptr<AppModel> model;
    if (auto composition = weakComposition.lock()) model = composition->model();
    if (!model) co_return false;
    const auto opened = co_await model->openPairingDocument(std::move(url));
    co_return opened.has_value();
}

WindowedComposition windowedParts(const std::shared_ptr<AppComposition>& composition) {
    const std::weak_ptr<AppComposition> weak = composition;
    WindowedComposition parts;
    parts.model = composition->model();
    parts.start = [weak] {
        if (auto c = weak.lock()) c->start();
    };
    parts.stop = [weak] { return stopCompositionRuntime(weak); };
    parts.openPairingDocument = [weak](PairingDocumentURL url) { return openWithCompositionModel(weak, std::move(url)); };
    parts.owner = composition;
    return parts;
}

// The loader whose compositions' models the watch follows.
WindowedCompositionLoader followedBy(MainThreadWatch& watch, WindowedCompositionLoader loader) {
    return [&watch, loader = std::move(loader)](const std::optional<StartupProblem>& forgetting) {
        return [&watch, make = loader(forgetting)](MainExecutor& mainExecutor) {
            WindowedComposition parts = make(mainExecutor);
            if (parts.model) watch.follow(parts.model);
            return parts;
        };
    };
}

}  // namespace

WindowedCompositionLoader liveWindowedComposition(bool forceOnboarding) {
    return [forceOnboarding](const std::optional<StartupProblem>& forgetting) -> WindowedCompositionFactory {
        auto bootstrap = makeSharedLiveRuntimeBootstrap();
        std::optional<std::string> forgetFailure;
        if (forgetting && bootstrap) forgetFailure = forgetAfterStartupProblem(*forgetting, **bootstrap);
        auto start = std::make_shared<AppComposition::Start>(AppComposition::prepare(bootstrap, forceOnboarding));
        // The page the person asked to leave comes back saying why it is still there.
        if (start->problem) start->problem->forgetFailure = std::move(forgetFailure);
        if (start->problem) {
            return [problem = *start->problem](MainExecutor&) {
                WindowedComposition parts;
                parts.startupProblem = problem;
                return parts;
            };
        }
        // The camera's libraries load here, off the main thread, after the first window.
        const auto module = loadCameraModule();
        auto analyser = module ? (*module)->loadFaceAnalysis()
                               : std::expected<LiveCameraSources::AnalyserMaking, std::string>(
                                     std::unexpected(module.error()));
        if (!analyser) {
            return [error = analyser.error()](MainExecutor& mainExecutor) {
                // Without the face model there is no runtime to show: the window says nothing works.
                standardErrorWriter()("ERROR: no se pudo cargar el modelo de análisis facial: " + error);
                AppModel::Collaborators collaborators;
                collaborators.decisionSoundPlayer = std::make_shared<SystemDecisionSoundPlayer>();
                collaborators.mainExecutor = &mainExecutor;
                WindowedComposition parts;
                parts.model = AppModel::make(std::move(collaborators));
                return parts;
            };
        }
        auto camera = std::make_shared<const LiveCameraSources>((*module)->applicationCameras(), std::move(*analyser));
        return [camera, bootstrap, start](MainExecutor& mainExecutor) {
            return windowedParts(AppComposition::make(liveAppCompositionPieces(mainExecutor, camera, nullptr, bootstrap),
                                                      std::move(*start)));
        };
    };
}

int runWindowedApplication(int argc, char** argv, std::span<const std::string> arguments, bool forceOnboarding) {
    if (const auto line = displayUnavailableLine(argc, argv)) {
        standardErrorWriter()(*line);
        return 1;
    }
    TerminationSignalNotifier::blockTerminationSignals();

    std::error_code folderError;
    const std::string currentFolder = std::filesystem::current_path(folderError).string();
    const std::vector<PairingDocumentURL> documents = launchDocuments(arguments, folderError ? "" : currentFolder);
    // Checked before a running instance can have them: it imports an invitation and removes its
    // file, which read afterwards here would be refused as unreadable.
    const auto refusals = documents.empty() ? std::vector<std::string>{}
                                            : LaunchDocumentCheck::refusals(documents, PairingInvitationCodec(systemUnixMs));
    const SingleInstanceChannel::Claim claim = SingleInstanceChannel::claimInRuntimeDirectory(
        SingleInstanceMessage{.documents = documents, .showWindow = true, .forceOnboarding = forceOnboarding});
    if (std::holds_alternative<SingleInstanceChannel::Forwarded>(claim)) {
        // The running instance reads the documents later; a refused one is told here all the same.
        for (const std::string& refusal : refusals) standardErrorWriter()(refusal);
        if (forceOnboarding) standardOutputWriter()(std::string(forwardedSetupLine));
        return refusals.empty() ? 0 : 1;
    }
    if (const auto* alone = std::get_if<SingleInstanceChannel::Alone>(&claim)) standardOutputWriter()(alone->line);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrin"));
    QApplication::setOrganizationName(QStringLiteral("Veltrin"));
    QApplication::setDesktopFileName(QStringLiteral("com.veltrin.rovori"));
    // Outside a desktop that names an icon theme, the views' symbols come from Adwaita.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    installQtSpanishTranslations();
    // Before any window: every interface made for the views comes from the views' factory.
    installViewAccessibility();
    MainThreadWatch mainThreadWatch;

    VeltrinGUIApp gui(followedBy(mainThreadWatch, liveWindowedComposition(forceOnboarding)), documents);
    const auto terminationSignals = TerminationSignalNotifier::make([&gui] { gui.requestTermination(); });
    std::optional<SingleInstanceListener> listener;
    if (const auto* listening = std::get_if<SingleInstanceChannel::Listening>(&claim)) {
        listener.emplace(*listening, gui.mainExecutor(), gui.launchRequestHandler());
    }
    return QApplication::exec();
}

}  // namespace veltrin

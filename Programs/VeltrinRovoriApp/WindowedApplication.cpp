#include "Programs/VeltrinRovoriApp/WindowedApplication.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "Programs/VeltrinRovoriApp/CameraModule.hpp"
#include "Programs/VeltrinRovoriApp/DisplayAvailability.hpp"
#include "Programs/VeltrinRovoriApp/LiveAppCompositionPieces.hpp"
#include "Programs/VeltrinRovoriApp/MainThreadWatch.hpp"
#include "Programs/VeltrinRovoriApp/PlatformServices.hpp"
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
#include <QFontDatabase>
#include <QFontMetrics>
#include <fontconfig/fontconfig.h>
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

// A module that cannot be loaded is a part of the installation that is missing or broken: the
// window says which and what to do, and standard error gives the loader's reason.
WindowedCompositionFactory missingPart(const ProgramModuleError& error) {
    return [error](MainExecutor&) {
        standardErrorWriter()("ERROR: " + error.text());
        WindowedComposition parts;
        parts.startupProblem = StartupProblem{StartupProblem::Case::missingPart, error.file, std::nullopt};
        return parts;
    };
}

// Without the face model there is no runtime to show: the window says nothing works.
WindowedCompositionFactory withoutRuntime(std::string error,
                                          std::shared_ptr<DecisionSoundPlaying> decisionSoundPlayer = nullptr) {
    return [error = std::move(error), decisionSoundPlayer](MainExecutor& mainExecutor) {
        standardErrorWriter()("ERROR: " + error);
        AppModel::Collaborators collaborators;
        collaborators.decisionSoundPlayer = decisionSoundPlayer;
        collaborators.mainExecutor = &mainExecutor;
        WindowedComposition parts;
        parts.model = AppModel::make(std::move(collaborators));
        return parts;
    };
}

}  // namespace

WindowedCompositionLoader liveWindowedComposition(bool forceOnboarding) {
    return [forceOnboarding](const std::optional<StartupProblem>& forgetting) -> WindowedCompositionFactory {
        // The desktop services' libraries load here, off the main thread, while the first window appears.
        const auto services = loadPlatformServices();
        if (!services) return missingPart(services.error());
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
        if (!module) return missingPart(module.error());
        auto analyser = (*module)->loadFaceAnalysis();
        if (!analyser) {
            return withoutRuntime("no se pudo cargar el modelo de análisis facial: " + analyser.error(),
                                  (*services)->decisionSoundPlayer());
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

    // The application and everything made for it live in here; what comes back is its exit code
    // and whether start-up's slow part was still loading when it quit.
    const auto [code, loadingLeftBehind] = [&]() -> std::pair<int, bool> {
        // Fontconfig reads its configuration (tens of XML files) the first time a font is needed,
        // and Qt then lists the system's fonts and their fallbacks: both the first window's first
        // text, on the main thread. Read and list them on another core while Qt starts and the
        // window is made. Fontconfig's initialisation is safe from any thread (were Qt to ask first,
        // both would read, and one reading would be kept); Qt's font database serves any thread once
        // the application exists, and whichever thread asks first lists the fonts for both.
        // In this order: a promise never kept (no application) lets the thread end before it is joined.
        std::jthread fonts;
        std::promise<void> applicationMade;
        try {
            fonts = std::jthread([made = applicationMade.get_future()]() mutable {
                FcInit();
                try {
                    made.get();
                } catch (const std::future_error&) {
                    return;  // no application after all
                }
                QFontDatabase::families();
                static_cast<void>(QFontMetrics(QGuiApplication::font()).height());
            });
        } catch (const std::system_error&) {
            // No thread to be had: Qt reads and lists them when it needs them.
        }
        // Qt draws windows on X11 through shared memory, and before it paints over a region the
        // server has not finished showing it waits for the server with a round trip. The main thread
        // keeps the lease's time, and a server slow to answer on a busy machine held it in a paint
        // for most of a second; without shared memory the pixels go with the request and nothing is
        // waited for. A value the person set stands.
        setenv("QT_XCB_NO_MITSHM", "1", 0);
        QApplication application(argc, argv);
        applicationMade.set_value();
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
        const int exitCode = QApplication::exec();
        // Done long before; it must not outlive the application whose fonts it asks for.
        if (fonts.joinable()) fonts.join();
        // A quit while the face model still loads (seconds on a busy machine) does not wait for it.
        return {exitCode, gui.abandonLoading()};
    }();
    if (loadingLeftBehind) {
        // Every object of the application is gone; only the load runs on. The process ends here,
        // before the libraries it runs in are torn down under it.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace veltrin

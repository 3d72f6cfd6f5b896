#include "Programs/VeltrinRovoriApp/WindowedApplication.hpp"

#include <unistd.h>

#include <cstddef>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "Platform/Sound/SystemDecisionSoundPlayer.hpp"
#include "Programs/VeltrinRovoriApp/DisplayAvailability.hpp"
#include "Programs/VeltrinRovoriApp/LiveAppCompositionPieces.hpp"
#include "Programs/VeltrinRovoriApp/TerminationSignalNotifier.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/LaunchDocuments.hpp"
#include "VeltrinRovoriApp/LineWriter.hpp"
#include "VeltrinRovoriApp/SingleInstanceChannel.hpp"

// Qt's keyword macros after the runtime's headers (through the composition), whose names
// they would take.
#include <QApplication>
#include <QIcon>

namespace veltrin {

namespace {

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

}  // namespace

WindowedCompositionFactory liveWindowedComposition(bool forceOnboarding) {
    return [forceOnboarding](MainExecutor& mainExecutor) {
        auto composition = makeLiveAppComposition(mainExecutor, forceOnboarding);
        if (composition) return windowedParts(*composition);
        // Without the face model there is no runtime to show: the window says nothing works.
        standardErrorWriter()("ERROR: no se pudo cargar el modelo de análisis facial: " +
                              std::string(description(composition.error())));
        AppModel::Collaborators collaborators;
        collaborators.decisionSoundPlayer = std::make_shared<SystemDecisionSoundPlayer>();
        collaborators.mainExecutor = &mainExecutor;
        WindowedComposition parts;
        parts.model = AppModel::make(std::move(collaborators));
        return parts;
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
    const SingleInstanceChannel::Claim claim =
        SingleInstanceChannel::claimInRuntimeDirectory(SingleInstanceMessage{documents, true});
    if (std::holds_alternative<SingleInstanceChannel::Forwarded>(claim)) return 0;
    if (const auto* alone = std::get_if<SingleInstanceChannel::Alone>(&claim)) standardOutputWriter()(alone->line);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrin"));
    QApplication::setOrganizationName(QStringLiteral("Veltrin"));
    QApplication::setDesktopFileName(QStringLiteral("VeltrinRovoriApp"));
    // Outside a desktop that names an icon theme, the views' symbols come from Adwaita.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));

    VeltrinGUIApp gui(liveWindowedComposition(forceOnboarding), documents);
    const auto terminationSignals = TerminationSignalNotifier::make([&gui] { gui.requestTermination(); });
    std::optional<SingleInstanceListener> listener;
    if (const auto* listening = std::get_if<SingleInstanceChannel::Listening>(&claim)) {
        listener.emplace(*listening, gui.mainExecutor(), [&gui](SingleInstanceMessage request) {
            gui.receiveLaunchRequest(request.documents, request.showWindow);
        });
    }
    return QApplication::exec();
}

}  // namespace veltrin

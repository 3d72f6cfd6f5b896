#include "Programs/VeltrinRovoriApp/WindowedApplication.hpp"

#include <unistd.h>

#include <QApplication>

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "Platform/Sound/SystemDecisionSoundPlayer.hpp"
#include "Programs/VeltrinRovoriApp/TerminationSignalNotifier.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/LaunchDocuments.hpp"
#include "VeltrinRovoriApp/LineWriter.hpp"
#include "VeltrinRovoriApp/SingleInstanceChannel.hpp"

namespace veltrin {

WindowedCompositionFactory liveWindowedComposition(bool) {
    return [](MainExecutor& mainExecutor) {
        AppModel::Collaborators collaborators;
        collaborators.decisionSoundPlayer = std::make_shared<SystemDecisionSoundPlayer>();
        collaborators.mainExecutor = &mainExecutor;
        WindowedComposition composition;
        composition.model = AppModel::make(std::move(collaborators));
        return composition;
    };
}

int runWindowedApplication(int argc, char** argv, std::span<const std::string> arguments, bool forceOnboarding) {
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

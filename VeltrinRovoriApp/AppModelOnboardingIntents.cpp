// The onboarding intents of AppModel, the wizard's navigation and the pairing actions.

#include <cstddef>

#include "VeltrinRovoriApp/AppModel.hpp"

namespace veltrin {

void AppModel::selectRole(RuntimeRole) {}
void AppModel::changePeer() {}
void AppModel::continueConnection() {}
void AppModel::selectDiscoveredPeer(DiscoveredPeer) {}
void AppModel::useManualAddress(std::string, std::string) {}
void AppModel::selectCamera(std::string) {}
void AppModel::prepareCameraStep() {}
void AppModel::prepareCalibrationLayout(bool) {}
void AppModel::beginCalibration(CalibrationLayout, bool) {}
void AppModel::confirmCalibrationTarget(std::string) {}
void AppModel::cancelCalibration() {}
void AppModel::cancelOnboarding() {}
void AppModel::activateInputControl() {}
void AppModel::goBack() {}
void AppModel::goForward() {}
void AppModel::acknowledgeValidation() {}
void AppModel::setPairingRole(std::optional<RuntimeRole>) {}
asio::awaitable<std::expected<void, AppError>> AppModel::openPairingDocument(PairingDocumentURL) {
    co_return std::expected<void, AppError>{};
}
void AppModel::pastePairingInvitation(std::string) {}
void AppModel::copyPairingInvitation() {}
void AppModel::sharePairingInvitation() {}

}  // namespace veltrin

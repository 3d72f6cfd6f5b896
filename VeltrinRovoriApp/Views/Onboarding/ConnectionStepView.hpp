#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ConnectionStepPresentation.hpp"
#include "VeltrinRovoriApp/Views/Shared/EmptyStateView.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"

class QFileDialog;
class QFrame;
class QHideEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace veltrin {

class MainExecutor;

// The wizard's second step: the local network's state, the "Continuar" that starts local
// network setup, then the pairing panel of this computer's role (sharing the invitation on
// the host; choosing the host, importing its invitation or typing its address on the
// satellite) and the notices of the pairing actions.
//
// It keeps only what is being typed and a few flags of its own; everything else is read
// from the model, and every action is one model intent. A model notification queues one
// refresh that updates the widgets in place, so typing, focus and selection survive any
// number of snapshots. The typed invitation is a secret: a masked field that offers no
// copy, whose text is never read back by accessibility, emptied (without undo) when it is
// sent, when the draft's identity, role, peer, endpoint or pairing changes and when the
// step is left.
class ConnectionStepView : public QWidget {
public:
    // `mainExecutor` runs the task that opens a picked document; it outlives the view.
    ConnectionStepView(std::shared_ptr<AppModel> model, MainExecutor& mainExecutor, QWidget* parent = nullptr);
    ~ConnectionStepView() override;

    // The importer's completion: shows its failure, or opens the first chosen document
    // through the model (whose own failure the model publishes).
    void receiveImportedFile(const PairingDocumentPickerResult& result);
    // Refills the manual address fields and the form's expansion from the model's draft.
    void synchronizeManualRoute();

    QString invitationText() const;
    QString manualHost() const;
    QString manualPort() const;
    bool showsManualAddress() const { return showsManualAddress_; }
    bool showsFileImporter() const { return showsFileImporter_; }
    const std::optional<std::string>& localFileError() const { return localFileError_; }
    QFileDialog* fileImporter() const { return fileImporter_; }
    QLabel* titleLabel() const { return introduction_.title(); }
    std::size_t refreshCount() const { return refreshCount_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    struct PeerRow {
        QFrame* divider = nullptr;
        QPushButton* button = nullptr;
        QLabel* name = nullptr;
        QLabel* detail = nullptr;
        QWidget* selectedLabel = nullptr;
        QLabel* chevron = nullptr;
    };

    void scheduleRefresh();
    void refresh();
    void applyDraftChanges();
    void refreshNetworkPanel();
    void refreshRoleSlot();
    void refreshDiscoveredPeers(bool busy);
    void refreshNotices();
    void refreshEnabling();
    void clearInvitation();
    void setShowsManualAddress(bool shows);
    void openFileImporter();
    void importInvitation();
    void connectManualAddress();
    void changePeer();
    PeerRow makePeerRow();

    QWidget* buildNetworkPanel();
    QWidget* buildBeforeRequest();
    QWidget* buildHostPanel();
    QWidget* buildSatellitePanel();
    QWidget* buildInvitationImport(QWidget* parent);
    QWidget* buildManualAddressForm(QWidget* parent);

    std::shared_ptr<AppModel> model_;
    MainExecutor& mainExecutor_;
    std::size_t observerID_ = 0;
    bool refreshPending_ = false;
    std::size_t refreshCount_ = 0;
    ConnectionDraftWatch watched_;
    std::vector<DiscoveredPeer> shownPeers_;

    // Local state besides the fields' own texts.
    bool showsManualAddress_ = false;
    bool showsFileImporter_ = false;
    std::optional<std::string> localFileError_;

    StepIntroductionWidget introduction_;
    StatusRowWidget accessRow_;
    StatusRowWidget discoveryRow_;
    StatusRowWidget connectionRow_;
    QWidget* permissionBlock_ = nullptr;
    InlineErrorWidget noRouteNotice_;
    QPushButton* retryButton_ = nullptr;

    QWidget* beforeRequest_ = nullptr;
    QPushButton* continueConnectionButton_ = nullptr;

    QWidget* hostPanel_ = nullptr;
    StatusRowWidget hostPairingRow_;
    QLabel* hostAddressNote_ = nullptr;
    QWidget* hostInvitationActions_ = nullptr;
    QPushButton* createInvitationButton_ = nullptr;
    QWidget* hostContinueRow_ = nullptr;
    QPushButton* hostContinueButton_ = nullptr;

    QWidget* satellitePanel_ = nullptr;
    QWidget* discoveredSection_ = nullptr;
    QFrame* discoveredDivider_ = nullptr;
    QWidget* peerList_ = nullptr;
    QVBoxLayout* peerListLayout_ = nullptr;
    std::vector<PeerRow> peerRows_;
    QLabel* morePeers_ = nullptr;
    EmptyStateWidget noPeers_;
    StatusRowWidget searchingRow_;
    QLineEdit* invitationField_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QToolButton* manualToggle_ = nullptr;
    QWidget* manualContent_ = nullptr;
    QLineEdit* manualHostField_ = nullptr;
    QLineEdit* manualPortField_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    // How the connection to the typed address stands, under its button.
    QLabel* manualStatus_ = nullptr;
    StatusRowWidget satellitePairingRow_;
    QWidget* satelliteContinueRow_ = nullptr;
    QPushButton* satelliteContinueButton_ = nullptr;

    EmptyStateWidget missingRole_;

    InlineErrorWidget localFileNotice_;
    InlineErrorWidget documentNotice_;
    InlineErrorWidget actionNotice_;
    StatusRowWidget confirmationRow_;
    QWidget* pairingFeedback_ = nullptr;
    QVBoxLayout* hostFeedbackSlot_ = nullptr;
    QVBoxLayout* satelliteFeedbackSlot_ = nullptr;
    QVBoxLayout* otherFeedbackSlot_ = nullptr;
    QVBoxLayout* feedbackSlot_ = nullptr;

    QFileDialog* fileImporter_ = nullptr;
};

}  // namespace veltrin

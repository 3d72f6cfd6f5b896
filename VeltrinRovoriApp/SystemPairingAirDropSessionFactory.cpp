#include "VeltrinRovoriApp/SystemPairingAirDropSessionFactory.hpp"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QFileDialog>
#include <QPointer>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Toolkit/Bytes.hpp"
#include "VeltrinRovoriApp/PrivateFileWriter.hpp"

namespace veltrin {

namespace {

// The staged invitation is at most 4096 bytes: read and written on the GUI thread.
bool copyPrivately(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || bytes.empty()) return false;
    return writePrivateFile(to, bytes) == 0;
}

// The application's main window, when it has one.
QWidget* mainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("veltrin-main")) return widget;
    }
    return QApplication::activeWindow();
}

class SaveDialogSession final : public PairingAirDropSession {
public:
    ~SaveDialogSession() override {
        // The dialog may outlive us until Qt deletes it: it reaches us no more.
        for (const auto& connection : connections_) QObject::disconnect(connection);
        completion_ = nullptr;
        if (dialog_) {
            dialog_->close();
            dialog_->deleteLater();
        }
    }

    void startSharing(const std::string& filePath, std::function<void(PairingAirDropCompletion)> completion) override {
        completion_ = std::move(completion);
        staged_ = filePath;
        if (dialog_) return;
        // The desktop's own dialog where it offers one (a portal or the desktop's theme), over the
        // main window, in the person's home folder, proposing a name that says what the file is.
        dialog_ = new QFileDialog(mainWindow(), QString::fromUtf8("Guardar invitación…"));
        dialog_->setAcceptMode(QFileDialog::AcceptSave);
        dialog_->setFileMode(QFileDialog::AnyFile);
        dialog_->setNameFilter(QString::fromUtf8("Invitación de Veltrin (*.vtinvite)"));
        dialog_->setDefaultSuffix(QStringLiteral("vtinvite"));
        dialog_->setWindowModality(dialog_->parentWidget() ? Qt::WindowModal : Qt::NonModal);
        dialog_->setDirectory(QDir::homePath());
        // Qt's own dialog: its completer pop-up can outlive an accepted name and take the next click.
        if (auto* name = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setCompleter(nullptr);
        dialog_->selectFile(QString::fromUtf8(SystemPairingAirDropSessionFactory::proposedFileName.data(),
                                              static_cast<qsizetype>(SystemPairingAirDropSessionFactory::proposedFileName.size())));
        connections_.push_back(QObject::connect(dialog_, &QFileDialog::fileSelected, [this](const QString& chosen) {
            finish(copyPrivately(staged_, chosen.toStdString()) ? PairingAirDropCompletion::success
                                                                : PairingAirDropCompletion::failure);
        }));
        connections_.push_back(
            QObject::connect(dialog_, &QDialog::rejected, [this] { finish(PairingAirDropCompletion::cancelled); }));
        dialog_->open();
    }

private:
    void finish(PairingAirDropCompletion outcome) {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        if (completion) completion(outcome);
    }

    QPointer<QFileDialog> dialog_;
    std::vector<QMetaObject::Connection> connections_;
    std::string staged_;
    std::function<void(PairingAirDropCompletion)> completion_;
};

}  // namespace

std::unique_ptr<PairingAirDropSession> SystemPairingAirDropSessionFactory::makeAirDropSession() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
    return std::make_unique<SaveDialogSession>();
}

}  // namespace veltrin

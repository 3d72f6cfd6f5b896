#include "VeltrinRovoriApp/SystemPairingAirDropSessionFactory.hpp"

#include <QApplication>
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
        dialog_ = new QFileDialog(nullptr, QString::fromUtf8("Guardar invitación…"));
        dialog_->setAcceptMode(QFileDialog::AcceptSave);
        dialog_->setFileMode(QFileDialog::AnyFile);
        dialog_->setNameFilter(QStringLiteral("*.vtinvite"));
        dialog_->setDefaultSuffix(QStringLiteral("vtinvite"));
        dialog_->setOption(QFileDialog::DontUseNativeDialog);
        dialog_->setWindowModality(Qt::NonModal);
        dialog_->selectFile(QString::fromStdString(std::filesystem::path(filePath).filename().string()));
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

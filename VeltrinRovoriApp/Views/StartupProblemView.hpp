#pragma once

#include <memory>

#include <QWidget>

class QLabel;
class QMessageBox;
class QPushButton;

namespace veltrin {

class AppModel;

// The page shown when start-up stopped at a problem (the keyring, a damaged file, a missing
// part of the installation): what happened and what to do, its title a heading and its symbol
// hidden from assistive technology (the title says it), "Reintentar", and for a damaged file
// "Olvidar este equipo…", which asks once more before forgetting; for a missing part only
// "Salir". Nothing here can change the pairing otherwise.
class StartupProblemView : public QWidget {
public:
    explicit StartupProblemView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // Reads the model's problem.
    void refresh();

    QLabel* title() const { return title_; }
    QLabel* message() const { return message_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* forgetButton() const { return forget_; }
    QPushButton* quitButton() const { return quit_; }
    QLabel* symbol() const { return symbol_; }
    // The open confirmation, or null.
    QMessageBox* forgetConfirmation() const { return confirmation_; }

protected:
    // Each time the page appears, the focus is on its first control, not on the window's menu.
    void showEvent(QShowEvent* event) override;

private:
    void askToForget();

    std::shared_ptr<AppModel> model_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* message_;
    QPushButton* retry_;
    QPushButton* forget_;
    QPushButton* quit_;
    QMessageBox* confirmation_ = nullptr;
};

}  // namespace veltrin

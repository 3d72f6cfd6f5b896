#pragma once

#include <memory>

#include <QDialog>

class QPushButton;

namespace veltrin {

class AppModel;

// The sheet that confirms forgetting this computer. Only its confirm button starts the
// forget; both buttons close it, and while the model is busy nothing else can.
class ForgetThisComputerConfirmation : public QDialog {
public:
    static constexpr int sheetWidth = 460;

    explicit ForgetThisComputerConfirmation(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

    // A dismissal that is not one of the buttons: refused while the model is busy.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void cancel();
    void confirm();
    void dismiss();

    std::shared_ptr<AppModel> model_;
    QPushButton* cancel_;
    QPushButton* confirm_;
    bool dismissing_ = false;
};

}  // namespace veltrin

#include "VeltrinRovoriApp/Views/Shared/StepButton.hpp"

#include <QIcon>
#include <QKeySequence>
#include <QPushButton>

#include <string>

#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

QString stepButtonText(std::string_view text) {
    const std::string escaped = buttonTitle(text);
    return QString::fromUtf8(escaped.data(), static_cast<qsizetype>(escaped.size()));
}

const char* stepButtonStyleName(StepButtonStyle style) {
    switch (style) {
        case StepButtonStyle::plain: return "plain";
        case StepButtonStyle::bordered: return "bordered";
        case StepButtonStyle::borderedProminent: return "borderedProminent";
    }
    return "plain";
}

}  // namespace

void setStepButtonContent(QPushButton* button, std::string_view title, std::string_view systemImage) {
    const QString text = stepButtonText(title);
    if (button->text() != text) button->setText(text);
    const QString symbol = QString::fromUtf8(systemImage.data(), static_cast<qsizetype>(systemImage.size()));
    if (button->property("systemImage").toString() != symbol) {
        button->setProperty("systemImage", symbol);
        button->setIcon(symbolIcon(systemImage));
    }
    setAccessibleNameIfChanged(button, std::string(title));
}

QPushButton* makeStepButton(QWidget* parent, std::string_view title, std::string_view systemImage,
                            StepButtonStyle style, bool defaultAction, std::string_view hint) {
    auto* button = new QPushButton(parent);
    setStepButtonContent(button, title, systemImage);
    button->setProperty("buttonStyle", stepButtonStyleName(style));
    button->setFlat(style == StepButtonStyle::plain);
    if (style == StepButtonStyle::borderedProminent) {
        QFont font = button->font();
        font.setBold(true);
        button->setFont(font);
    }
    // The screen's one keyboard route presses it: a shortcut of its own would make Return ambiguous.
    if (defaultAction) markDefaultAction(button);
    if (!hint.empty()) setAccessibleDescriptionIfChanged(button, std::string(hint));
    button->setAutoDefault(false);
    return button;
}

}  // namespace veltrin

#include "VeltrinRovoriApp/Views/Onboarding/RoleStepView.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

// A row reads as a button named by its title, its selection as value and its detail as
// description, with the selected state; its own labels are not read again.
class RoleRowAccessible final : public QAccessibleWidget {
public:
    explicit RoleRowAccessible(RoleStepRowButton* row) : QAccessibleWidget(row, QAccessible::Button) {}

    RoleStepRowButton* row() const { return static_cast<RoleStepRowButton*>(widget()); }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const RoleStepRow& shown = row()->shown();
        switch (t) {
            case QAccessible::Name: return QString::fromStdString(shown.title);
            case QAccessible::Value: return QString::fromStdString(shown.accessibilityValue());
            case QAccessible::Description: return QString::fromStdString(shown.detail);
            default: return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = row()->shown().selected;
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) row()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* roleRowAccessibleFactory(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<RoleStepRowButton*>(object)) return new RoleRowAccessible(row);
    return nullptr;
}

void installRoleRowAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(roleRowAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

RoleStepPresentation RoleStepPresentation::of(const std::optional<OnboardingDraft>& draft, bool isBusy) {
    const std::optional<RuntimeRole> chosen = draft ? draft->role : std::nullopt;
    const auto row = [&](RuntimeRole role, std::string title, std::string detail, std::string systemImage) {
        return RoleStepRow{role, std::move(title), std::move(detail), std::move(systemImage), chosen == role, !isBusy};
    };
    return {{"Bienvenida", "¿Este es el equipo donde están conectados el teclado y el ratón?",
             "Veltrin necesita saber qué papel cumple este equipo. Podrás cambiarlo antes de terminar.", 72},
            {{row(RuntimeRole::host, "Sí, este equipo",
                  "Este será el equipo principal, donde están conectados el teclado y el ratón.", "keyboard"),
              row(RuntimeRole::satellite, "No, el otro equipo",
                  "Este será el equipo personal que publica su puntuación de mirada.", "laptopcomputer")}}};
}


RoleStepRowButton::RoleStepRowButton(QWidget* parent) : QAbstractButton(parent) {
    installRoleRowAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 16, 0, 16);
    row->setSpacing(14);
    symbol_ = new QLabel(this);
    title_ = plainLabel(this, TextStyle::medium);
    detail_ = plainLabel(this, TextStyle::calloutSecondary);
    selectedMark_ = new QWidget(this);
    auto* mark = new QHBoxLayout(selectedMark_);
    mark->setContentsMargins(0, 0, 0, 0);
    mark->setSpacing(4);
    auto* checkmark = new QLabel(selectedMark_);
    setSymbol(checkmark, "checkmark", 14);
    auto* selectedText = plainLabel(selectedMark_, TextStyle::calloutSecondary);
    selectedText->setText("Seleccionado");
    QFont markFont = selectedText->font();
    markFont.setWeight(QFont::Medium);
    selectedText->setFont(markFont);
    selectedText->setWordWrap(false);
    mark->addWidget(checkmark);
    mark->addWidget(selectedText);
    chevron_ = new QLabel(this);
    setSymbol(chevron_, "chevron.right", 14);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(title_);
    column->addWidget(detail_);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addLayout(column, 1);
    row->addSpacing(12);
    row->addWidget(selectedMark_, 0, Qt::AlignVCenter);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    // Every click lands on the row itself, the empty space included.
    for (QWidget* child : {static_cast<QWidget*>(symbol_), static_cast<QWidget*>(title_),
                           static_cast<QWidget*>(detail_), static_cast<QWidget*>(selectedMark_),
                           static_cast<QWidget*>(chevron_)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void RoleStepRowButton::update(const RoleStepRow& row) {
    const bool changed = !(row == shown_);
    shown_ = row;
    if (row.systemImage != shownSymbol_) {
        shownSymbol_ = row.systemImage;
        setSymbol(symbol_, row.systemImage, 22);
        symbol_->setFixedWidth(24);
    }
    setTextIfChanged(title_, row.title);
    setTextIfChanged(detail_, row.detail);
    selectedMark_->setVisible(row.selected);
    chevron_->setVisible(!row.selected);
    setEnabled(row.enabled);
    setAccessibleNameIfChanged(this, row.title);
    setAccessibleDescriptionIfChanged(this, row.detail);
    if (changed && QAccessible::isActive()) {
        QAccessibleStateChangeEvent event(this, [] {
            QAccessible::State s;
            s.selected = true;
            return s;
        }());
        QAccessible::updateAccessibility(&event);
    }
}

QSize RoleStepRowButton::sizeHint() const { return layout()->sizeHint(); }
QSize RoleStepRowButton::minimumSizeHint() const { return layout()->minimumSize(); }
bool RoleStepRowButton::hasHeightForWidth() const { return layout()->hasHeightForWidth(); }
int RoleStepRowButton::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void RoleStepRowButton::paintEvent(QPaintEvent*) {
    // Plain: no bezel; only the keyboard focus shows.
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

RoleStepView::RoleStepView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      introduction_(this),
      host_(new RoleStepRowButton(this)),
      satellite_(new RoleStepRowButton(this)),
      refresh_(model_, this, [this] { refresh(); }) {
    setObjectName("RoleStepView");
    host_->setObjectName("hostRow");
    satellite_->setObjectName("satelliteRow");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(26);
    column->addWidget(introduction_.widget());
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    rows->addWidget(host_);
    rows->addWidget(divider(this));
    rows->addWidget(satellite_);
    column->addLayout(rows);
    column->addStretch(1);
    QObject::connect(host_, &QAbstractButton::clicked, this, [this] { press(RuntimeRole::host); });
    QObject::connect(satellite_, &QAbstractButton::clicked, this, [this] { press(RuntimeRole::satellite); });
    refresh();
}

void RoleStepView::refresh() {
    shown_ = RoleStepPresentation::of(*model_);
    introduction_.update(shown_.introduction);
    host_->update(shown_.rows[0]);
    satellite_->update(shown_.rows[1]);
}

void RoleStepView::press(RuntimeRole role) {
    // The model as it is now decides, not a refresh still pending; the intent checks its own
    // guards again.
    const auto now = RoleStepPresentation::of(*model_);
    const RoleStepRow& pressed = role == RuntimeRole::host ? now.rows[0] : now.rows[1];
    if (!pressed.enabled) return;
    switch (pressed.intent()) {
        case RoleStepRow::Intent::goForward: model_->goForward(); break;
        case RoleStepRow::Intent::selectRole: model_->selectRole(role); break;
    }
}

}  // namespace veltrin

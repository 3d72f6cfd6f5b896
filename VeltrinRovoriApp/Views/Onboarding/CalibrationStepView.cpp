#include "VeltrinRovoriApp/Views/Onboarding/CalibrationStepView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <variant>

#include "VeltrinRovoriApp/Views/CameraPreviewView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutEditor.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepButton.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

QVBoxLayout* calibrationStepColumn(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QHBoxLayout* calibrationStepButtonRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    return row;
}

// A headline line with its symbol, read as its text.
QWidget* calibrationStepLabel(QWidget* parent, const char* text, const char* systemImage) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* symbol = new QLabel(line);
    setSymbol(symbol, systemImage, 16);
    auto* label = plainLabel(line, TextStyle::calloutSemibold);
    label->setText(QString::fromUtf8(text));
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    combineChildren(line, {symbol, label});
    line->setAccessibleName(QString::fromUtf8(text));
    return line;
}

bool hasCalibrationProgress(const AppModel& model) {
    return model.snapshot() && model.snapshot()->calibrationProgress.has_value();
}

}  // namespace

CalibrationStepIntents CalibrationStepIntents::of(const std::shared_ptr<AppModel>& model) {
    std::weak_ptr<AppModel> weak = model;
    return CalibrationStepIntents{
        [weak](bool forceRefresh) {
            if (auto m = weak.lock()) m->prepareCalibrationLayout(forceRefresh);
        },
        [weak](const CalibrationLayout& layout, bool explicitConfirmation) {
            if (auto m = weak.lock()) m->beginCalibration(layout, explicitConfirmation);
        },
        [weak](const std::string& id) {
            if (auto m = weak.lock()) m->confirmCalibrationTarget(id);
        },
        [weak] {
            if (auto m = weak.lock()) m->cancelCalibration();
        },
        [weak] {
            if (auto m = weak.lock()) m->goForward();
        },
    };
}

CalibrationStepView::CalibrationStepView(std::shared_ptr<AppModel> model, bool screenReaderEnabled, QWidget* parent)
    : CalibrationStepView(model, screenReaderEnabled, CalibrationStepIntents::of(model), parent) {}

CalibrationStepView::CalibrationStepView(std::shared_ptr<AppModel> model, bool screenReaderEnabled,
                                         CalibrationStepIntents intents, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      intents_(std::move(intents)),
      screenReaderEnabled_(screenReaderEnabled),
      introduction_(this),
      detecting_(this),
      failureNotice_(this),
      completedRow_(this),
      progressBlock_(this, [this](const std::string& id) {
          if (intents_.confirmCalibrationTarget) intents_.confirmCalibrationTarget(id);
      }) {
    setObjectName("CalibrationStepView");
    seenLayoutState_ = model_->calibrationLayoutState();
    seenProgress_ = hasCalibrationProgress(*model_);

    auto* stack = calibrationStepColumn(this, 24);
    stack->addWidget(introduction_.widget());
    stack->addWidget(makeCameraPrivacyNote(this));
    previewSlot_ = new QWidget(this);
    previewSlot_->setObjectName("CalibrationPreviewSlot");
    calibrationStepColumn(previewSlot_, 0);
    previewSlot_->setMinimumHeight(210);
    previewSlot_->setMaximumHeight(280);
    previewSlot_->hide();
    stack->addWidget(previewSlot_);

    // Idle content: detection, its failure, or the layout being confirmed.
    idle_ = new QWidget(this);
    auto* idleColumn = calibrationStepColumn(idle_, 16);
    idleColumn->addWidget(detecting_.widget());
    failure_ = new QWidget(idle_);
    auto* failureColumn = calibrationStepColumn(failure_, 16);
    failureColumn->addWidget(failureNotice_.widget());
    retryDetection_ = makeStepButton(failure_, "Detectar de nuevo", "arrow.clockwise", StepButtonStyle::bordered);
    failureColumn->addWidget(retryDetection_, 0, Qt::AlignLeft);
    idleColumn->addWidget(failure_);
    editing_ = new QWidget(idle_);
    auto* editingColumn = calibrationStepColumn(editing_, 16);
    editorSlot_ = new QWidget(editing_);
    calibrationStepColumn(editorSlot_, 0);
    editingColumn->addWidget(editorSlot_);
    auto* next = new QVBoxLayout;
    next->setSpacing(9);
    next->addWidget(calibrationStepLabel(editing_, "Después: sigue cinco puntos en cada pantalla", "scope"));
    next->addWidget(
        calibrationStepLabel(editing_, "Cuando estés preparado: calibra el teclado por separado", "keyboard"));
    editingColumn->addLayout(next);
    auto* explanation = plainLabel(editing_, TextStyle::bodySecondary);
    explanation->setText(QString::fromUtf8("Acompaña cada punto con un giro suave de cabeza. Veltrin mide orientación "
                                           "de la cabeza, no el punto exacto de los ojos."));
    editingColumn->addWidget(explanation);
    auto* editingButtons = calibrationStepButtonRow();
    start_ = makeStepButton(editing_, "Empezar calibración", "record.circle", StepButtonStyle::borderedProminent, true,
                            "Muestra puntos por todas las pantallas. Al terminarlos, se detiene hasta que actives "
                            "Calibrar teclado.");
    start_->setObjectName("StartCalibrationButton");
    redetect_ = makeStepButton(editing_, "Detectar de nuevo", "arrow.clockwise", StepButtonStyle::bordered);
    editingButtons->addWidget(start_);
    editingButtons->addWidget(redetect_);
    editingButtons->addStretch(1);
    editingColumn->addLayout(editingButtons);
    idleColumn->addWidget(editing_);
    stack->addWidget(idle_);

    completed_ = new QWidget(this);
    auto* completedColumn = calibrationStepColumn(completed_, 14);
    completedRow_.update({"Calibración", "Completa", "La cámara seleccionada ya tiene una calibración válida.",
                          "checkmark", false});
    completedColumn->addWidget(completedRow_.widget());
    auto* completedButtons = calibrationStepButtonRow();
    continue_ = makeStepButton(completed_, "Continuar", "arrow.right", StepButtonStyle::borderedProminent, true);
    continue_->setObjectName("ContinueButton");
    recalibrate_ = makeStepButton(completed_, "Revisar pantallas y recalibrar", "display.2", StepButtonStyle::bordered);
    completedButtons->addWidget(continue_);
    completedButtons->addWidget(recalibrate_);
    completedButtons->addStretch(1);
    completedColumn->addLayout(completedButtons);
    stack->addWidget(completed_);

    progress_ = new QWidget(this);
    auto* progressColumn = calibrationStepColumn(progress_, 18);
    progressColumn->addWidget(progressBlock_.widget());
    cancel_ = makeStepButton(progress_, "Cancelar calibración", "xmark", StepButtonStyle::bordered, false,
                             "Detiene esta calibración y conserva el borrador anterior.");
    progressColumn->addWidget(cancel_, 0, Qt::AlignLeft);
    stack->addWidget(progress_);
    stack->addStretch(1);

    QObject::connect(retryDetection_, &QPushButton::clicked, this, [this] {
        if (intents_.prepareCalibrationLayout) intents_.prepareCalibrationLayout(true);
    });
    QObject::connect(start_, &QPushButton::clicked, this, [this] {
        if (workingLayout_ && intents_.beginCalibration) intents_.beginCalibration(*workingLayout_, screenReaderEnabled_);
    });
    QObject::connect(redetect_, &QPushButton::clicked, this, [this] {
        workingLayout_.reset();  // edits are discarded before detection starts
        refresh();
        if (intents_.prepareCalibrationLayout) intents_.prepareCalibrationLayout(true);
    });
    QObject::connect(continue_, &QPushButton::clicked, this, [this] {
        if (intents_.goForward) intents_.goForward();
    });
    QObject::connect(recalibrate_, &QPushButton::clicked, this, [this] {
        wantsRecalibration_ = true;
        synchronizeWorkingLayout();
        refresh();
    });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
        if (intents_.cancelCalibration) intents_.cancelCalibration();
    });

    observerID_ = model_->addObserver([self = QPointer<CalibrationStepView>(this)](AppModelProperty) {
        if (self) self->scheduleRefresh();
    });
    refresh();
}

CalibrationStepView::~CalibrationStepView() { model_->removeObserver(observerID_); }

void CalibrationStepView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous() && !appeared_) appear();
}

void CalibrationStepView::appear() {
    appeared_ = true;
    seenLayoutState_ = model_->calibrationLayoutState();
    seenProgress_ = hasCalibrationProgress(*model_);
    // Runs once on the main executor, after the current evaluation.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (hasCalibrationProgress(*model_)) return;
            if (intents_.prepareCalibrationLayout) intents_.prepareCalibrationLayout(false);
            synchronizeWorkingLayout();
            refresh();
        },
        Qt::QueuedConnection);
}

void CalibrationStepView::synchronizeWorkingLayout() {
    if (workingLayout_) return;
    if (const auto* loaded = std::get_if<CalibrationLayoutLoadState::Loaded>(&model_->calibrationLayoutState().value)) {
        workingLayout_ = loaded->layout;
    }
}

void CalibrationStepView::observeChanges() {
    const CalibrationLayoutLoadState& layoutState = model_->calibrationLayoutState();
    if (!(layoutState == seenLayoutState_)) {
        seenLayoutState_ = layoutState;
        if (std::holds_alternative<CalibrationLayoutLoadState::Loaded>(layoutState.value)) {
            synchronizeWorkingLayout();
        } else {
            workingLayout_.reset();
        }
    }
    const bool progress = hasCalibrationProgress(*model_);
    if (progress != seenProgress_) {
        seenProgress_ = progress;
        if (!progress) {  // the calibration ended, whatever the outcome
            if (CalibrationStepPresentation::calibrationAlreadyComplete(model_->draft())) wantsRecalibration_ = false;
            if (std::holds_alternative<CalibrationLayoutLoadState::Idle>(model_->calibrationLayoutState().value) &&
                intents_.prepareCalibrationLayout) {
                intents_.prepareCalibrationLayout(false);
            }
        }
    }
}

void CalibrationStepView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void CalibrationStepView::refresh() {
    refreshPending_ = false;
    if (appeared_) observeChanges();
    shown_ = CalibrationStepPresentation::of(model_->snapshot(), model_->draft(), model_->calibrationLayoutState(),
                                             workingLayout_.has_value(), wantsRecalibration_, model_->isBusy());
    introduction_.update({CalibrationStepPresentation::eyebrow, shown_.title, shown_.message});

    const std::shared_ptr<CameraPreviewHandle> handle =
        model_->snapshot() ? model_->snapshot()->cameraPreview : nullptr;
    if (handle && preview_ == nullptr) {
        preview_ = new CameraPreviewView(handle, previewSlot_);
        preview_->container()->setCornerRadius(10);
        preview_->setAccessibleName(QString::fromUtf8("Previsualización local durante la calibración"));
        previewSlot_->layout()->addWidget(preview_);
    } else if (handle) {
        preview_->setHandle(handle);
    } else if (preview_ != nullptr) {
        delete preview_;
        preview_ = nullptr;
    }
    previewSlot_->setVisible(preview_ != nullptr);

    using Content = CalibrationStepPresentation::Content;
    using Idle = CalibrationStepPresentation::IdleContent;
    const bool enabled = shown_.buttonsEnabled;
    idle_->setVisible(shown_.content == Content::idle);
    completed_->setVisible(shown_.content == Content::completed);
    progress_->setVisible(shown_.content == Content::progress);

    detecting_.widget()->setVisible(shown_.content == Content::idle && shown_.idle == Idle::detecting);
    if (shown_.detectingRow) detecting_.update(*shown_.detectingRow);
    failure_->setVisible(shown_.content == Content::idle && shown_.idle == Idle::failed);
    if (shown_.failureMessage) failureNotice_.update({*shown_.failureMessage, "No se pudieron detectar las pantallas"});
    retryDetection_->setEnabled(enabled);

    const bool editing = shown_.content == Content::idle && shown_.idle == Idle::editing && workingLayout_;
    editing_->setVisible(editing);
    if (editing) {
        if (editor_ == nullptr) {
            editor_ = new DisplayLayoutEditor(*workingLayout_, [this](const CalibrationLayout& edited) {
                workingLayout_ = edited;
            }, editorSlot_);
            editorSlot_->layout()->addWidget(editor_);
        } else {
            editor_->setBoundLayout(*workingLayout_);
        }
    } else if (editor_ != nullptr && !workingLayout_) {
        delete editor_;
        editor_ = nullptr;
    }
    start_->setEnabled(enabled);
    redetect_->setEnabled(enabled);
    continue_->setEnabled(enabled);
    recalibrate_->setEnabled(enabled);
    cancel_->setEnabled(enabled);
    if (shown_.progress) progressBlock_.update(*shown_.progress, !enabled);
}

}  // namespace veltrin

#include "VeltrinRovoriApp/Views/Onboarding/CameraStepView.hpp"

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/Views/CameraPreviewView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepButton.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

QVBoxLayout* cameraStepColumn(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

std::optional<std::string> savedCameraOf(const AppModel& model) {
    return model.draft() ? model.draft()->cameraID : std::nullopt;
}

std::optional<DraftID> draftIDOf(const AppModel& model) {
    return model.draft() ? std::optional<DraftID>(model.draft()->draftID) : std::nullopt;
}

}  // namespace

CameraStepIntents CameraStepIntents::of(const std::shared_ptr<AppModel>& model) {
    std::weak_ptr<AppModel> weak = model;
    return CameraStepIntents{
        [weak] {
            if (auto m = weak.lock()) m->prepareCameraStep();
        },
        [weak](const std::string& id) {
            if (auto m = weak.lock()) m->selectCamera(id);
        },
        [weak] {
            if (auto m = weak.lock()) m->goForward();
        },
    };
}

CameraStepView::CameraStepView(std::shared_ptr<AppModel> model, QWidget* parent)
    : CameraStepView(model, CameraStepIntents::of(model), parent) {}

CameraStepView::CameraStepView(std::shared_ptr<AppModel> model, CameraStepIntents intents, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      intents_(std::move(intents)),
      introduction_(this),
      permissionRow_(this),
      samplesRow_(this),
      listRow_(this),
      failure_(this),
      empty_(this),
      waitingRow_(this) {
    setObjectName("CameraStepView");
    selectedCameraID_ = savedCameraOf(*model_).value_or(std::string());
    seenChoicesState_ = model_->cameraChoicesState();
    seenSavedCamera_ = savedCameraOf(*model_);

    auto* stack = cameraStepColumn(this, 24);
    introduction_.update({CameraStepPresentation::eyebrow, CameraStepPresentation::title,
                          CameraStepPresentation::message});
    stack->addWidget(introduction_.widget());
    stack->addWidget(makeCameraPrivacyNote(this));

    previewSlot_ = new QWidget(this);
    previewSlot_->setObjectName("CameraPreviewSlot");
    cameraStepColumn(previewSlot_, 0);
    previewSlot_->setMinimumHeight(210);
    previewSlot_->setMaximumHeight(280);
    previewSlot_->hide();
    stack->addWidget(previewSlot_);

    auto* permission = new QWidget(this);
    auto* permissionColumn = cameraStepColumn(permission, 12);
    permissionColumn->addWidget(permissionRow_.widget());
    permissionColumn->addWidget(samplesRow_.widget());
    settingsBlock_ = new QWidget(permission);
    settingsBlock_->setObjectName("CameraSettingsBlock");
    auto* settingsColumn = cameraStepColumn(settingsBlock_, 12);
    auto* guidance = plainLabel(settingsBlock_, TextStyle::calloutSecondary);
    guidance->setText(QString::fromUtf8(CameraStepPresentation::settingsGuidance));
    settingsColumn->addWidget(guidance);
    retryAccess_ = makeStepButton(settingsBlock_, "Reintentar acceso a Cámara", "arrow.clockwise",
                                  StepButtonStyle::bordered, false,
                                  "Vuelve a comprobar el permiso y las cámaras después de cambiar los ajustes.");
    settingsColumn->addWidget(retryAccess_, 0, Qt::AlignLeft);
    permissionColumn->addWidget(settingsBlock_);
    stack->addWidget(permission);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    auto* list = new QWidget(this);
    auto* listColumn = cameraStepColumn(list, 14);
    auto* heading = plainLabel(list, TextStyle::calloutSemibold);
    heading->setText(QString::fromUtf8("Cámaras disponibles"));
    markHeading(heading);
    listColumn->addWidget(heading);
    listColumn->addWidget(listRow_.widget());
    listColumn->addWidget(failure_.widget());
    listColumn->addWidget(empty_.widget());

    picker_ = new QWidget(list);
    picker_->setObjectName("CameraPicker");
    auto* pickerColumn = cameraStepColumn(picker_, 6);
    auto* pickerTitle = plainLabel(picker_, TextStyle::medium);
    pickerTitle->setText(QString::fromUtf8("Cámara"));
    pickerColumn->addWidget(pickerTitle);
    picker_->setAccessibleName(QString::fromUtf8("Cámara"));
    picker_->setAccessibleDescription(QString::fromUtf8("Elige la cámara que tenga una vista frontal y estable de tu cara."));
    pickerGroup_ = new QButtonGroup(picker_);
    pickerGroup_->setExclusive(true);
    QObject::connect(pickerGroup_, &QButtonGroup::idClicked, this, [this](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= optionChoices_.size()) return;
        selectedCameraID_ = optionChoices_[static_cast<std::size_t>(index)].id;
        refresh();
    });
    listColumn->addWidget(picker_);

    retryList_ = makeStepButton(list, "Buscar cámaras de nuevo", "arrow.clockwise", StepButtonStyle::bordered, false,
                                "Vuelve a enumerar las cámaras después de conectar una webcam o cambiar el permiso.");
    listColumn->addWidget(retryList_, 0, Qt::AlignLeft);
    listColumn->addWidget(waitingRow_.widget());
    continue_ = makeStepButton(list, "Continuar con esta cámara", "arrow.right", StepButtonStyle::borderedProminent,
                               true);
    continue_->setObjectName("ContinueWithCameraButton");
    listColumn->addWidget(continue_, 0, Qt::AlignLeft);
    useCamera_ = makeStepButton(list, "Usar esta cámara", "video", StepButtonStyle::borderedProminent, true,
                                "Guarda la selección; cambiar la cámara invalida la calibración anterior.");
    useCamera_->setObjectName("UseCameraButton");
    listColumn->addWidget(useCamera_, 0, Qt::AlignLeft);
    stack->addWidget(list);
    stack->addStretch(1);

    QObject::connect(retryAccess_, &QPushButton::clicked, this, [this] {
        if (intents_.prepareCameraStep) intents_.prepareCameraStep();
    });
    QObject::connect(retryList_, &QPushButton::clicked, this, [this] {
        if (intents_.prepareCameraStep) intents_.prepareCameraStep();
    });
    QObject::connect(useCamera_, &QPushButton::clicked, this, [this] {
        if (intents_.selectCamera) intents_.selectCamera(selectedCameraID_);
    });
    QObject::connect(continue_, &QPushButton::clicked, this, [this] {
        if (intents_.goForward) intents_.goForward();
    });

    observerID_ = model_->addObserver([self = QPointer<CameraStepView>(this)](AppModelProperty) {
        if (self) self->scheduleRefresh();
    });
    refresh();
}

CameraStepView::~CameraStepView() { model_->removeObserver(observerID_); }

void CameraStepView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous() && !appeared_) appear();
}

void CameraStepView::appear() {
    appeared_ = true;
    loadedForDraft_ = draftIDOf(*model_);
    scheduleLoad();
    seenChoicesState_ = model_->cameraChoicesState();
    seenSavedCamera_ = savedCameraOf(*model_);
    synchronizeSelection();
    refresh();
}

void CameraStepView::scheduleLoad() {
    // The load runs on the main executor after the current evaluation; a step that is gone by
    // then starts nothing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (intents_.prepareCameraStep) intents_.prepareCameraStep();
        },
        Qt::QueuedConnection);
}

void CameraStepView::synchronizeSelection() {
    selectedCameraID_ = CameraSelectionResolver::resolve(
        selectedCameraID_, savedCameraOf(*model_), CameraStepPresentation::listedChoices(model_->cameraChoicesState()));
}

void CameraStepView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void CameraStepView::refresh() {
    refreshPending_ = false;
    if (appeared_) {
        const std::optional<DraftID> draftID = draftIDOf(*model_);
        if (draftID != loadedForDraft_) {
            loadedForDraft_ = draftID;
            scheduleLoad();
        }
        const std::optional<std::string> savedCamera = savedCameraOf(*model_);
        if (!(model_->cameraChoicesState() == seenChoicesState_) || savedCamera != seenSavedCamera_) {
            seenChoicesState_ = model_->cameraChoicesState();
            seenSavedCamera_ = savedCamera;
            synchronizeSelection();
        }
    }

    shown_ = CameraStepPresentation::of(model_->snapshot(), model_->draft(), model_->cameraChoicesState(),
                                        model_->isBusy(), selectedCameraID_);

    const std::shared_ptr<CameraPreviewHandle> handle =
        model_->snapshot() ? model_->snapshot()->cameraPreview : nullptr;
    if (handle && preview_ == nullptr) {
        preview_ = new CameraPreviewView(handle, previewSlot_);
        preview_->container()->setCornerRadius(10);
        preview_->setAccessibleName(QString::fromUtf8("Previsualización local de la cámara"));
        previewSlot_->layout()->addWidget(preview_);
    } else if (handle) {
        preview_->setHandle(handle);
    } else if (preview_ != nullptr) {
        delete preview_;
        preview_ = nullptr;
    }
    previewSlot_->setVisible(preview_ != nullptr);

    permissionRow_.update(shown_.permissionRow);
    samplesRow_.update(shown_.samplesRow);
    settingsBlock_->setVisible(shown_.showsSettingsBlock);
    retryAccess_->setEnabled(shown_.intentButtonsEnabled);

    using List = CameraStepPresentation::ListContent;
    listRow_.widget()->setVisible(shown_.listRow.has_value());
    if (shown_.listRow) listRow_.update(*shown_.listRow);
    failure_.widget()->setVisible(shown_.list == List::failed);
    if (shown_.failureMessage) failure_.update({*shown_.failureMessage, "No se pudieron buscar las cámaras"});
    empty_.widget()->setVisible(shown_.emptyState.has_value());
    if (shown_.emptyState) empty_.update(*shown_.emptyState);
    picker_->setVisible(shown_.list == List::picker);
    if (shown_.list == List::picker) {
        if (shown_.choices != optionChoices_) rebuildPicker(shown_.choices);
        updatePickerSelection();
    }
    retryList_->setVisible(shown_.showsRetryButton);
    retryList_->setEnabled(shown_.intentButtonsEnabled);

    using Action = CameraStepPresentation::StepAction;
    waitingRow_.widget()->setVisible(shown_.action == Action::waitingForSamples);
    if (shown_.waitingRow) waitingRow_.update(*shown_.waitingRow);
    continue_->setVisible(shown_.action == Action::continueWithCamera);
    continue_->setEnabled(shown_.intentButtonsEnabled);
    useCamera_->setVisible(shown_.action == Action::useCamera);
    useCamera_->setEnabled(shown_.useCameraEnabled);
}

void CameraStepView::rebuildPicker(const std::vector<CameraChoice>& choices) {
    for (QRadioButton* option : options_) {
        pickerGroup_->removeButton(option);
        delete option;
    }
    options_.clear();
    optionChoices_ = choices;
    int index = 0;
    for (const CameraChoice& choice : choices) {
        // Names come from drivers: shown literally.
        const std::string title = buttonTitle(choice.name);
        auto* option = new QRadioButton(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), picker_);
        option->setAccessibleName(QString::fromStdString(choice.name));
        pickerGroup_->addButton(option, index++);
        picker_->layout()->addWidget(option);
        options_.push_back(option);
    }
}

void CameraStepView::updatePickerSelection() {
    QAbstractButton* wanted = nullptr;
    for (std::size_t i = 0; i < optionChoices_.size(); ++i) {
        if (optionChoices_[i].id == selectedCameraID_) wanted = options_[i];
    }
    if (wanted != nullptr) {
        if (!wanted->isChecked()) wanted->setChecked(true);
        return;
    }
    // An identifier no option carries selects none.
    pickerGroup_->setExclusive(false);
    for (QRadioButton* option : options_) option->setChecked(false);
    pickerGroup_->setExclusive(true);
}

}  // namespace veltrin

#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutEditor.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "GazeCore/CalibrationFractionSnapping.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutCanvas.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"
#include "VeltrinRovoriApp/Views/Shared/WholePercent.hpp"

namespace veltrin {

CalibrationCameraMount DisplayLayoutEditorRules::startingMount(const CalibrationLayout& layout) {
    if (layout.cameraMount) return *layout.cameraMount;
    return CalibrationCameraMount::nearest(layout.camera, layout, CalibrationCanvasProjection::fractionStep);
}

DisplayLayoutEditorRules::Applied DisplayLayoutEditorRules::applyControls(const CalibrationLayout& layout,
                                                                          const CalibrationCameraControlState& wanted) {
    const CalibrationCameraMount& m = wanted.mount;
    if (layout.cameraPoint(m.displayID, m.edge, m.fraction)) {
        CalibrationLayout copy = layout;
        if (copy.updateCameraMount(m)) return Applied{std::move(copy), wanted};
    }
    return Applied{std::nullopt, CalibrationCameraControlState{startingMount(layout)}};
}

std::string DisplayLayoutEditorRules::headingSentence(std::size_t displayCount) {
    const std::string count = displayCount == 1 ? "una pantalla" : std::to_string(displayCount) + " pantallas";
    return "El sistema ha detectado " + count +
           ". Arrastra la cámara hasta su borde real o usa los controles inferiores.";
}

std::string DisplayLayoutEditorRules::edgeLabel(CalibrationCameraEdge edge) {
    switch (edge) {
        case CalibrationCameraEdge::top: return "Arriba";
        case CalibrationCameraEdge::right: return "Derecha";
        case CalibrationCameraEdge::bottom: return "Abajo";
        case CalibrationCameraEdge::left: return "Izquierda";
    }
    return "Arriba";
}

int DisplayLayoutEditorRules::sliderPosition(double fraction) {
    if (!std::isfinite(fraction)) return firstSliderPosition;
    const double position = std::round(fraction / CalibrationCanvasProjection::fractionStep);
    return static_cast<int>(std::clamp(position, static_cast<double>(firstSliderPosition),
                                       static_cast<double>(lastSliderPosition)));
}

double DisplayLayoutEditorRules::fractionAtPosition(int position) {
    return snappedCalibrationFraction(position * CalibrationCanvasProjection::fractionStep,
                                      CalibrationCanvasProjection::fractionStep);
}

DisplayLayoutEditor::DisplayLayoutEditor(CalibrationLayout layout, LayoutEdited onLayoutEdited, QWidget* parent)
    : QWidget(parent),
      layout_(std::move(layout)),
      onLayoutEdited_(std::move(onLayoutEdited)),
      controls_{DisplayLayoutEditorRules::startingMount(layout_)} {
    setObjectName("DisplayLayoutEditor");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(5);
    auto* title = plainLabel(this, TextStyle::calloutSemibold);
    title->setText(QString::fromUtf8("Ubica la cámara"));
    markHeading(title);
    sentence_ = plainLabel(this, TextStyle::calloutSecondary);
    heading->addWidget(title);
    heading->addWidget(sentence_);
    stack->addLayout(heading);

    auto* frame = new QFrame(this);
    frame->setObjectName("DisplayLayoutCanvasFrame");
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setBackgroundRole(QPalette::Base);
    frame->setAutoFillBackground(true);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    canvas_ = new DisplayLayoutCanvas(
        layout_, [this](const CalibrationPoint&, const CalibrationCameraMount& mount) { cameraMoved(mount); }, frame);
    canvas_->setFixedHeight(250);
    frameLayout->addWidget(canvas_);
    stack->addWidget(frame);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(10);
    auto rowLabel = [this](const char* text) {
        auto* label = plainLabel(this, TextStyle::bodySecondary);
        label->setText(QString::fromUtf8(text));
        label->setWordWrap(false);
        return label;
    };
    displayPicker_ = new QComboBox(this);
    displayPicker_->setAccessibleName(QString::fromUtf8("Pantalla"));
    markNamedChoice(displayPicker_);
    grid->addWidget(rowLabel("Pantalla"), 0, 0);
    grid->addWidget(displayPicker_, 0, 1, Qt::AlignLeft);

    auto* edgeRow = new QWidget(this);
    edgeRow->setAccessibleName(QString::fromUtf8("Borde"));
    auto* edgeLayout = new QHBoxLayout(edgeRow);
    edgeLayout->setContentsMargins(0, 0, 0, 0);
    edgeLayout->setSpacing(0);
    edges_ = new QButtonGroup(edgeRow);
    edges_->setExclusive(true);
    for (CalibrationCameraEdge edge : allCalibrationCameraEdges) {
        auto* button = new QToolButton(edgeRow);
        button->setCheckable(true);
        button->setText(QString::fromStdString(DisplayLayoutEditorRules::edgeLabel(edge)));
        edges_->addButton(button, static_cast<int>(edgeButtons_.size()));
        edgeLayout->addWidget(button);
        edgeButtons_.push_back(button);
    }
    markRadioGroup(edgeRow);
    for (QToolButton* button : edgeButtons_) markRadioButton(button);
    grid->addWidget(rowLabel("Borde"), 1, 0);
    grid->addWidget(edgeRow, 1, 1, Qt::AlignLeft);

    auto* position = new QHBoxLayout;
    position->setSpacing(10);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(DisplayLayoutEditorRules::firstSliderPosition, DisplayLayoutEditorRules::lastSliderPosition);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setAccessibleName(QString::fromUtf8("Posición de la cámara en el borde"));
    percentage_ = plainLabel(this, TextStyle::calloutSecondary);
    percentage_->setWordWrap(false);
    percentage_->setFixedWidth(46);
    percentage_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont digits = percentage_->font();
    digits.setStyleHint(QFont::Monospace);
    percentage_->setFont(digits);
    position->addWidget(slider_, 1);
    position->addWidget(percentage_);
    grid->addWidget(rowLabel("Posición"), 2, 0);
    grid->addLayout(position, 2, 1);
    grid->setColumnStretch(1, 1);
    stack->addLayout(grid);

    auto* closing = plainLabel(this, TextStyle::calloutSecondary);
    closing->setText(QString::fromUtf8(
        "Veltrin usa este mapa para colocar los puntos y empezar por la pantalla más cercana a la cámara. La "
        "orientación real se aprende durante la calibración; no se guardan imágenes."));
    stack->addWidget(closing);

    // Only the person's own moves reach the rules: programmatic updates are silent.
    QObject::connect(displayPicker_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= layout_.displays.size()) return;
        CalibrationCameraControlState wanted = controls_;
        wanted.mount.displayID = layout_.displays[static_cast<std::size_t>(index)].id;
        applyControls(wanted);
    });
    QObject::connect(edges_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id < 0 || static_cast<std::size_t>(id) >= allCalibrationCameraEdges.size()) return;
        CalibrationCameraControlState wanted = controls_;
        wanted.mount.edge = allCalibrationCameraEdges[static_cast<std::size_t>(id)];
        applyControls(wanted);
    });
    QObject::connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        CalibrationCameraControlState wanted = controls_;
        wanted.mount.fraction = DisplayLayoutEditorRules::fractionAtPosition(value);
        applyControls(wanted);
    });
    refresh();
}

QToolButton* DisplayLayoutEditor::edgeButton(CalibrationCameraEdge edge) const {
    for (std::size_t i = 0; i < allCalibrationCameraEdges.size(); ++i) {
        if (allCalibrationCameraEdges[i] == edge) return edgeButtons_[i];
    }
    return nullptr;
}

void DisplayLayoutEditor::setBoundLayout(const CalibrationLayout& layout) {
    if (layout == layout_) return;  // our own write coming back, or no change
    layout_ = layout;
    controls_ = CalibrationCameraControlState{DisplayLayoutEditorRules::startingMount(layout_)};
    refresh();
}

void DisplayLayoutEditor::applyControls(const CalibrationCameraControlState& wanted) {
    DisplayLayoutEditorRules::Applied applied = DisplayLayoutEditorRules::applyControls(layout_, wanted);
    controls_ = applied.controls;
    if (applied.written) {
        write(std::move(*applied.written));
    } else {
        refresh();
    }
}

void DisplayLayoutEditor::cameraMoved(const CalibrationCameraMount& mount) {
    CalibrationLayout copy = layout_;
    copy.updateCameraMount(mount);
    controls_ = CalibrationCameraControlState{mount};
    write(std::move(copy));
}

void DisplayLayoutEditor::write(CalibrationLayout layout) {
    const bool changed = !(layout == layout_);
    layout_ = std::move(layout);
    refresh();
    if (changed && onLayoutEdited_) onLayoutEdited_(layout_);
}

void DisplayLayoutEditor::refresh() {
    setTextIfChanged(sentence_, DisplayLayoutEditorRules::headingSentence(layout_.displays.size()));
    canvas_->setCalibrationLayout(layout_);

    std::vector<std::string> labels;
    labels.reserve(layout_.displays.size());
    for (const CalibrationDisplay& display : layout_.displays) {
        labels.push_back(CalibrationDisplayPresentation::pickerLabel(display, layout_.displays));
    }
    const QSignalBlocker pickerQuiet(displayPicker_);
    if (labels != shownDisplayLabels_) {
        displayPicker_->clear();
        for (const std::string& label : labels) displayPicker_->addItem(QString::fromStdString(label));
        shownDisplayLabels_ = labels;
    }
    int selected = -1;
    for (std::size_t i = 0; i < layout_.displays.size(); ++i) {
        if (layout_.displays[i].id == controls_.mount.displayID) selected = static_cast<int>(i);
    }
    displayPicker_->setCurrentIndex(selected);

    for (std::size_t i = 0; i < edgeButtons_.size(); ++i) {
        const bool checked = allCalibrationCameraEdges[i] == controls_.mount.edge;
        if (edgeButtons_[i]->isChecked() != checked) edgeButtons_[i]->setChecked(checked);
    }

    const QSignalBlocker sliderQuiet(slider_);
    slider_->setValue(DisplayLayoutEditorRules::sliderPosition(controls_.mount.fraction));
    const long percent = wholePercent(controls_.mount.fraction);
    setTextIfChanged(percentage_, std::to_string(percent) + " %");
    setAccessibleValue(slider_, std::to_string(percent) + " por ciento");
}

}  // namespace veltrin

#include "VeltrinRovoriApp/Views/Shared/CalibrationPhaseTexts.hpp"
#include "VeltrinRovoriApp/Views/Shared/CalibrationProgressBlock.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../Support/ViewApplication.hpp"

namespace veltrin {
namespace {

using Phase = CalibrationSession::Phase;
using Progress = CalibrationSession::Progress;

CalibrationTarget screenTarget(CalibrationTargetAnchor anchor, std::optional<std::string> name) {
    CalibrationTarget t;
    t.id = "screen:d1:anchor";
    t.zone = CalibrationScreenZone{"d1"};
    t.anchor = anchor;
    t.displayName = std::move(name);
    t.minimumDurationMs = 2500;
    t.minimumSamples = 12;
    return t;
}

CalibrationTarget keyboardTarget() {
    CalibrationTarget t;
    t.id = "keyboard";
    t.zone = CalibrationKeyboardZone{};
    t.anchor = CalibrationTargetAnchor::keyboard;
    t.minimumDurationMs = 4000;
    t.minimumSamples = 20;
    return t;
}

Progress progress(Phase phase, std::optional<CalibrationTarget> target, int index, int count, double settling = 0,
                  bool awaiting = false) {
    Progress p;
    p.phase = phase;
    p.target = std::move(target);
    p.targetIndex = index;
    p.targetCount = count;
    p.settlingSecondsRemaining = settling;
    p.awaitingConfirmation = awaiting;
    return p;
}

TEST(CalibrationPhaseTexts, NamesAndInstructionsFollowTheFirstMatchingRow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto upperLeft = screenTarget(CalibrationTargetAnchor::upperLeft, "Monitor 2");
    const auto unnamed = screenTarget(CalibrationTargetAnchor::centre, std::nullopt);
    const struct {
        const char* name;
        Progress progress;
        std::string phaseName;
        std::string instruction;
    } cases[] = {
        {"screens, no plan", progress(Phase::screens, std::nullopt, 0, 0), "Pantallas",
         "Recorre tus pantallas con un giro suave de cabeza."},
        {"keyboard, no plan", progress(Phase::keyboard, std::nullopt, 0, 0), "Teclado",
         "Baja la mirada hacia el teclado manteniendo la postura natural."},
        {"done, no plan", progress(Phase::done, std::nullopt, 0, 0), "Terminada",
         "Veltrin ha recogido el tiempo y las muestras necesarias."},
        {"measuring a screen point", progress(Phase::screens, upperLeft, 3, 11), "Pantallas · Punto 3 de 11",
         "Mira el punto de la esquina superior izquierda en la pantalla «Monitor 2» y acompáñalo con un giro suave de cabeza."},
        {"settling on a screen point", progress(Phase::screens, upperLeft, 3, 11, 0.4),
         "Pantallas · Localizando punto 3 de 11",
         "Localiza el punto de la esquina superior izquierda en la pantalla «Monitor 2». La medición empezará cuando se "
         "estabilice."},
        {"awaiting beats settling", progress(Phase::screens, unnamed, 1, 11, 0.4, true),
         "Pantallas · Esperando confirmación 1 de 11",
         "Localiza el punto del centro en esta pantalla y pulsa Retorno cuando lo estés mirando. Aún no se "
         "recogen muestras."},
        {"keyboard-start pause", progress(Phase::keyboard, keyboardTarget(), 11, 11, 0, true), "Teclado pendiente",
         "Veltrin ya terminó las pantallas. Mira el teclado y pulsa Calibrar teclado cuando estés preparado. Aún "
         "no se recogen muestras."},
        {"keyboard target awaiting in the screens phase", progress(Phase::screens, keyboardTarget(), 11, 11, 0, true),
         "Pantallas · Esperando confirmación 11 de 11",
         "Mira el teclado y pulsa Retorno cuando estés preparado. Aún no se recogen muestras."},
        {"keyboard settling", progress(Phase::keyboard, keyboardTarget(), 11, 11, 1.0),
         "Teclado · Localizando punto 11 de 11",
         "Baja la mirada hacia el teclado. La medición empezará cuando se estabilice."},
        {"keyboard measuring", progress(Phase::keyboard, keyboardTarget(), 11, 11), "Teclado · Punto 11 de 11",
         "Mira el teclado y recórrelo suavemente de izquierda a derecha manteniendo la postura natural."},
        {"NaN settling is not settling", progress(Phase::screens, unnamed, 2, 11, nan), "Pantallas · Punto 2 de 11",
         "Mira el punto del centro en esta pantalla y acompáñalo con un giro suave de cabeza."},
        {"negative settling is not settling", progress(Phase::screens, unnamed, 2, 11, -1),
         "Pantallas · Punto 2 de 11",
         "Mira el punto del centro en esta pantalla y acompáñalo con un giro suave de cabeza."},
        {"done with a target still present", progress(Phase::done, upperLeft, 11, 11), "Terminada · Punto 11 de 11",
         "Mira el punto de la esquina superior izquierda en la pantalla «Monitor 2» y acompáñalo con un giro suave de cabeza."},
        {"index printed raw", progress(Phase::screens, unnamed, 0, 3), "Pantallas · Punto 0 de 3",
         "Mira el punto del centro en esta pantalla y acompáñalo con un giro suave de cabeza."},
        {"index above the count", progress(Phase::screens, unnamed, 14, 3), "Pantallas · Punto 14 de 3",
         "Mira el punto del centro en esta pantalla y acompáñalo con un giro suave de cabeza."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phaseName(c.progress), c.phaseName) << c.name;
        EXPECT_EQ(phaseInstruction(c.progress), c.instruction) << c.name;
    }
    // The connector's dot is U+00B7 with a blank on each side.
    EXPECT_NE(phaseName(progress(Phase::screens, unnamed, 1, 2)).find(" \xC2\xB7 Punto "), std::string::npos);

    const std::vector<std::pair<CalibrationTargetAnchor, std::string>> anchors{
        {CalibrationTargetAnchor::upperRight, "de la esquina superior derecha"},
        {CalibrationTargetAnchor::lowerLeft, "de la esquina inferior izquierda"},
        {CalibrationTargetAnchor::lowerRight, "de la esquina inferior derecha"},
        {CalibrationTargetAnchor::keyboard, "del teclado"},
    };
    for (const auto& [anchor, phrase] : anchors) {
        EXPECT_EQ(phaseInstruction(progress(Phase::screens, screenTarget(anchor, "X"), 1, 2)),
                  "Mira el punto " + phrase + " en la pantalla «X» y acompáñalo con un giro suave de cabeza.");
    }
}

// A screen the system names by its place is that place in the sentence; a monitor's model (or
// anything else a screen is called) is quoted as a name.
TEST(CalibrationPhaseTexts, AScreenNamedByItsPlaceReadsAsThePlace) {
    const struct {
        std::string name;
        std::string place;
    } cases[] = {
        {"pantalla principal", "en la pantalla principal"},
        {"pantalla izquierda", "en la pantalla izquierda"},
        {"pantalla central", "en la pantalla central"},
        {"pantalla derecha", "en la pantalla derecha"},
        {"pantalla 4", "en la pantalla 4"},
        {"DELL U2720Q", "en la pantalla «DELL U2720Q»"},
        {"HDMI-1", "en la pantalla «HDMI-1»"},
        {"pantalla", "en la pantalla «pantalla»"},
        {"pantalla 04", "en la pantalla «pantalla 04»"},
        {"pantalla grande", "en la pantalla «pantalla grande»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = screenTarget(CalibrationTargetAnchor::centre, c.name);
        EXPECT_EQ(phaseInstruction(progress(Phase::screens, target, 1, 6, 0.4)),
                  "Localiza el punto del centro " + c.place + ". La medición empezará cuando se estabilice.");
        EXPECT_EQ(phaseInstruction(progress(Phase::screens, target, 1, 6)),
                  "Mira el punto del centro " + c.place + " y acompáñalo con un giro suave de cabeza.");
    }
}

TEST(CalibrationProgressBlock, RowsButtonAndPauseFollowTheProgress) {
    Progress measuring = progress(Phase::screens, screenTarget(CalibrationTargetAnchor::centre, "A"), 2, 11);
    measuring.validSeconds = 1.5;
    measuring.validSamples = 4;
    CalibrationProgressBlock block = CalibrationProgressBlock::of(measuring);
    EXPECT_EQ(block.phaseRow, (StatusRow{"Fase actual", "Pantallas · Punto 2 de 11", phaseInstruction(measuring),
                                         "display.2", true}));
    EXPECT_FALSE(block.confirmation);
    EXPECT_FALSE(block.showsPause);
    EXPECT_EQ(block.seconds, (CalibrationProgressRow{"Tiempo válido", "1,5 de 2,5 segundos", 600}));
    EXPECT_EQ(block.samples, (CalibrationProgressRow{"Muestras válidas", "4 de 12 muestras", 333}));

    // Awaiting without an identifier: no button.
    Progress awaiting = measuring;
    awaiting.awaitingConfirmation = true;
    EXPECT_FALSE(CalibrationProgressBlock::of(awaiting).confirmation);
    awaiting.confirmationID = "c-7";
    EXPECT_EQ(CalibrationProgressBlock::of(awaiting).confirmation,
              (CalibrationConfirmation{"Estoy mirando este punto", "checkmark.circle",
                                       "Inicia la espera de estabilización y la recogida de este punto exacto.",
                                       "c-7"}));

    Progress pause = progress(Phase::keyboard, keyboardTarget(), 11, 11, 0, true);
    pause.confirmationID = "k-1";
    block = CalibrationProgressBlock::of(pause);
    EXPECT_TRUE(block.showsPause);
    EXPECT_FALSE(block.phaseRow.isLoading);
    EXPECT_EQ(block.phaseRow.systemImage, "keyboard");
    EXPECT_EQ(block.confirmation,
              (CalibrationConfirmation{"Calibrar teclado", "keyboard",
                                       "Inicia la estabilización y la medición del teclado. Antes de pulsarlo no se "
                                       "recogen muestras.",
                                       "k-1"}));

    // No target: 3.0 s and 10 samples; negative or NaN seconds read 0.0 (never "-0.0") with an
    // empty bar; more samples than the target show as the target reached, with a full bar.
    Progress bare = progress(Phase::done, std::nullopt, 0, 0);
    bare.validSeconds = -0.04;
    bare.validSamples = 12;
    block = CalibrationProgressBlock::of(bare);
    EXPECT_FALSE(block.phaseRow.isLoading);
    EXPECT_EQ(block.phaseRow.systemImage, "checkmark");
    EXPECT_EQ(block.seconds, (CalibrationProgressRow{"Tiempo válido", "0,0 de 3,0 segundos", 0}));
    EXPECT_EQ(block.samples, (CalibrationProgressRow{"Muestras válidas", "10 de 10 muestras", 1000}));
    bare.validSeconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(CalibrationProgressBlock::of(bare).seconds.text, "0,0 de 3,0 segundos");

    // A target of zero seconds and samples shows empty bars, not a busy indicator.
    Progress zero = measuring;
    zero.target->minimumDurationMs = -5;
    zero.target->minimumSamples = 0;
    block = CalibrationProgressBlock::of(zero);
    EXPECT_EQ(block.seconds.text, "0,0 de 0,0 segundos");
    EXPECT_EQ(block.seconds.barValue, 0);
    EXPECT_EQ(block.samples.barValue, 0);
}

TEST(CalibrationProgressBlockWidget, ShowsTheBlockAndConfirmsTheIdentifierOnScreen) {
    test_support::viewApplication();
    QWidget host;
    std::vector<std::string> confirmed;
    CalibrationProgressBlockWidget widget(&host, [&](const std::string& id) { confirmed.push_back(id); });

    Progress pause = progress(Phase::keyboard, keyboardTarget(), 11, 11, 0, true);
    pause.confirmationID = "k-1";
    widget.update(CalibrationProgressBlock::of(pause), false);
    host.show();
    EXPECT_TRUE(widget.confirmButton()->isVisible());
    EXPECT_EQ(widget.confirmButton()->text().toStdString(), "Calibrar teclado");
    EXPECT_TRUE(widget.pauseLabel()->isVisible());
    EXPECT_FALSE(widget.secondsBar()->isVisible());
    widget.confirmButton()->click();

    Progress measuring = progress(Phase::keyboard, keyboardTarget(), 11, 11);
    measuring.validSeconds = 2;
    widget.update(CalibrationProgressBlock::of(measuring), false);
    EXPECT_FALSE(widget.confirmButton()->isVisible());
    EXPECT_FALSE(widget.pauseLabel()->isVisible());
    EXPECT_TRUE(widget.secondsBar()->isVisible());
    EXPECT_EQ(widget.secondsBar()->maximum(), 1000);
    EXPECT_EQ(widget.secondsBar()->value(), 500);
    EXPECT_EQ(widget.secondsBar()->accessibleName().toStdString(), "Tiempo válido");
    EXPECT_EQ(widget.secondsBar()->accessibleDescription().toStdString(), "2,0 de 4,0 segundos");

    Progress awaiting = progress(Phase::screens, screenTarget(CalibrationTargetAnchor::centre, "A"), 1, 11, 0, true);
    awaiting.confirmationID = "s-1";
    widget.update(CalibrationProgressBlock::of(awaiting), true);
    EXPECT_EQ(widget.confirmButton()->text().toStdString(), "Estoy mirando este punto");
    EXPECT_FALSE(widget.confirmButton()->isEnabled());
    widget.update(CalibrationProgressBlock::of(awaiting), false);
    widget.confirmButton()->click();
    EXPECT_EQ(confirmed, (std::vector<std::string>{"k-1", "s-1"}));
}

}  // namespace
}  // namespace veltrin

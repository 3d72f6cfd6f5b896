#include "VeltrinRovoriApp/Views/Shared/CalibrationPhaseTexts.hpp"

#include <variant>

#include "VeltrinRovoriApp/PositionalDisplayName.hpp"

namespace veltrin {

namespace {

using Phase = CalibrationSession::Phase;

bool isKeyboardTarget(const CalibrationSession::Progress& p) {
    return p.target && std::holds_alternative<CalibrationKeyboardZone>(p.target->zone);
}

// Greater than 0 only: 0, a negative value and NaN are not settling.
bool isSettling(const CalibrationSession::Progress& p) { return p.settlingSecondsRemaining > 0; }

std::string anchorPhrase(CalibrationTargetAnchor anchor) {
    switch (anchor) {
        case CalibrationTargetAnchor::upperLeft: return "de la esquina superior izquierda";
        case CalibrationTargetAnchor::upperRight: return "de la esquina superior derecha";
        case CalibrationTargetAnchor::centre: return "del centro";
        case CalibrationTargetAnchor::lowerLeft: return "de la esquina inferior izquierda";
        case CalibrationTargetAnchor::lowerRight: return "de la esquina inferior derecha";
        case CalibrationTargetAnchor::keyboard: return "del teclado";
    }
    return "del centro";
}

// "<anchor phrase> en <place>" for a screen target; a monitor's name reads as a name, not as a
// word of the sentence, and a screen named by its place is that place ("la pantalla izquierda").
std::string pointOnScreen(const CalibrationTarget& target) {
    if (!target.displayName || target.displayName->empty()) return anchorPhrase(target.anchor) + " en esta pantalla";
    if (PositionalDisplayName::is(*target.displayName)) {
        return anchorPhrase(target.anchor) + " en la " + *target.displayName;
    }
    return anchorPhrase(target.anchor) + " en la pantalla «" + *target.displayName + "»";
}

}  // namespace

bool isKeyboardStartPause(const CalibrationSession::Progress& progress) {
    return progress.phase == Phase::keyboard && isKeyboardTarget(progress) && progress.awaitingConfirmation;
}

std::string phaseName(const CalibrationSession::Progress& p) {
    std::string base;
    switch (p.phase) {
        case Phase::screens: base = "Pantallas"; break;
        case Phase::keyboard:
            if (isKeyboardStartPause(p)) return "Teclado pendiente";
            base = "Teclado";
            break;
        case Phase::done: base = "Terminada"; break;
    }
    if (p.targetCount < 1) return base;
    const char* connector = p.awaitingConfirmation ? " · Esperando confirmación "
                            : isSettling(p)        ? " · Localizando punto "
                                                   : " · Punto ";
    return base + connector + std::to_string(p.targetIndex) + " de " + std::to_string(p.targetCount);
}

std::string phaseInstruction(const CalibrationSession::Progress& p) {
    if (p.phase == Phase::keyboard && !p.target) {
        return "Baja la mirada hacia el teclado manteniendo la postura natural.";
    }
    if (isKeyboardStartPause(p)) {
        return "Veltrin ya terminó las pantallas. Mira el teclado y pulsa Calibrar teclado cuando estés preparado. "
               "Aún no se recogen muestras.";
    }
    if (!p.target) {
        switch (p.phase) {
            case Phase::screens: return "Recorre tus pantallas con un giro suave de cabeza.";
            case Phase::done: return "Veltrin ha recogido el tiempo y las muestras necesarias.";
            case Phase::keyboard: break;  // answered above
        }
        return "Baja la mirada hacia el teclado manteniendo la postura natural.";
    }
    const bool keyboard = isKeyboardTarget(p);
    if (p.awaitingConfirmation) {
        if (keyboard) return "Mira el teclado y pulsa Retorno cuando estés preparado. Aún no se recogen muestras.";
        return "Localiza el punto " + pointOnScreen(*p.target) +
               " y pulsa Retorno cuando lo estés mirando. Aún no se recogen muestras.";
    }
    if (isSettling(p)) {
        if (keyboard) return "Baja la mirada hacia el teclado. La medición empezará cuando se estabilice.";
        return "Localiza el punto " + pointOnScreen(*p.target) + ". La medición empezará cuando se estabilice.";
    }
    if (keyboard) {
        return "Mira el teclado y recórrelo suavemente de izquierda a derecha manteniendo la postura natural.";
    }
    return "Mira el punto " + pointOnScreen(*p.target) + " y acompáñalo con un giro suave de cabeza.";
}

}  // namespace veltrin

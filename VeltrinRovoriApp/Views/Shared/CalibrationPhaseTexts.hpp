#pragma once

#include <string>

#include "VeltrinRuntime/CalibrationSession.hpp"

namespace veltrin {

// The screens are done and the keyboard waits to be started: phase keyboard, a keyboard
// target, awaiting confirmation.
bool isKeyboardStartPause(const CalibrationSession::Progress& progress);

// The phase with its target counter, for example "Pantallas · Punto 3 de 11".
std::string phaseName(const CalibrationSession::Progress& progress);
// Where to look and what happens next, in one sentence.
std::string phaseInstruction(const CalibrationSession::Progress& progress);

}  // namespace veltrin

#pragma once

#include <string>
#include <string_view>

#include "VeltrinRovoriApp/AppError.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutProviding.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/RuntimeBootstrapError.hpp"

namespace veltrin {

// A store's error as a whole: its case name or its own text (`describe`).
std::string description(const ConfigurationError& error);

// A store's error as the app layer carries it: the typed error it holds (a
// RuntimeConfigurationError, PairingCoordinatorError, PairingInvitationError …) unchanged,
// so that callers test it as that type; one whose type has no description of its own (an
// errno, a secret store's status) travels as the ConfigurationError itself.
AppError appError(const ConfigurationError& error);

// A failed display reading as its own typed error.
AppError appError(const CalibrationLayoutReadError& error);

// Start-up preparation's own refusal: its case name (it has no user-facing text).
std::string_view description(RuntimeBootstrapError error);
// A failed start-up preparation: its own refusal, or the store's error as above.
AppError appError(const RuntimeBootstrapFailure& error);

}  // namespace veltrin

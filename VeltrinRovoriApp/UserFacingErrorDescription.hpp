#pragma once

#include <string>
#include <string_view>

#include "VeltrinRovoriApp/AppError.hpp"

namespace veltrin {

// The text a failed user action shows: the fixed texts of the configuration store's
// transaction errors; else the error's own user-facing text, trimmed, when something is
// left; else the fallback unchanged. Never fails.
std::string userFacingErrorDescription(const AppError& error, std::string_view fallback);

}  // namespace veltrin

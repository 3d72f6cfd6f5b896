#include "VeltrinRovoriApp/RuntimeErrorDescription.hpp"

#include "VeltrinRovoriApp/HomeStatusTexts.hpp"

namespace veltrin {

std::string runtimeErrorDescription(const RuntimeError& error) { return runtimeErrorMessage(error); }

}  // namespace veltrin

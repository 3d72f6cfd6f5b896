#include "VeltrinRovoriApp/AppError.hpp"

namespace veltrin {

AppError AppError::cancellation() { return AppError(); }

}  // namespace veltrin

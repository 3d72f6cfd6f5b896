#pragma once

#include <string>

namespace veltrin {

// `value` with `decimals` digits after a comma, the Spanish decimal separator, whatever the
// process's locale ("0,7", "12,00").
std::string spanishDecimal(double value, int decimals);

// A share as a whole percentage followed by a space and "%" ("35 %"), the one form the views use.
std::string spanishPercent(double share);

}  // namespace veltrin

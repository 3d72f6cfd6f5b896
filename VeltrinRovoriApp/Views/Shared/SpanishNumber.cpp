#include "VeltrinRovoriApp/Views/Shared/SpanishNumber.hpp"

#include <algorithm>

#include "Toolkit/PrintfFormat.hpp"
#include "VeltrinRovoriApp/Views/Shared/WholePercent.hpp"

namespace veltrin {

std::string spanishDecimal(double value, int decimals) {
    std::string text = printfFormat("%.*f", decimals, value);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string spanishPercent(double share) { return std::to_string(wholePercent(share)) + " %"; }

}  // namespace veltrin

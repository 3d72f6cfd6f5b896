#pragma once

#include <optional>
#include <string>

namespace veltrin {

// Why the windowed application cannot show a window here, as the one line it prints before
// exiting with status 1; nothing when Qt will not use X11 (another platform was asked for) or
// the X display opens. Qt itself would end the process with an abort.
std::optional<std::string> displayUnavailableLine(int argc, char** argv);

}  // namespace veltrin

#pragma once

#include <functional>
#include <string_view>

namespace veltrin {

// Takes one piece of text for the person at the terminal; the writer adds the line break.
using LineWriter = std::function<void(std::string_view text)>;

// The text and a line feed on standard output, or on standard error, as UTF-8 bytes in
// one unbuffered write: nothing waits in a buffer when Ctrl-C ends the process, and lines
// written from several threads do not mix.
LineWriter standardOutputWriter();
LineWriter standardErrorWriter();

}  // namespace veltrin

#include "VeltrinRovoriApp/LineWriter.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace veltrin {

namespace {

void writeLine(int fd, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a closed terminal or pipe: the line is lost, nothing else
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

LineWriter standardOutputWriter() {
    return [](std::string_view text) { writeLine(STDOUT_FILENO, text); };
}

LineWriter standardErrorWriter() {
    return [](std::string_view text) { writeLine(STDERR_FILENO, text); };
}

}  // namespace veltrin

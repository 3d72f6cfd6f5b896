// Journal lines and files come from disk and are read by the "metrics" command: decoding never
// crashes and decodes as the JSON parser alone decodes it, whatever decodes re-encodes and decodes
// to the same entry, and a whole file of arbitrary bytes reads without crashing, as the parser
// alone reads it: the same entries or the same error, its gate report streamed from the lines
// equal to the one of the parser's entries.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RovoriMetrics/GateCalculator.hpp"
#include "RovoriMetrics/Journal.hpp"
#include "RovoriMetrics/JournalGateReport.hpp"
#include "RovoriMetrics/JournalEntry.hpp"
#include "RovoriMetrics/JournalLineDecoder.hpp"

namespace {

void checkLine(std::string_view line) {
    static veltrin::JournalLineDecoder decoder;
    auto entry = decoder.decode(line);
    // The shortcut for written lines decodes as the parser does.
    if (entry != decoder.decodeWithParser(line)) std::abort();
    if (!entry) return;
    auto encoded = veltrin::encodeJournalLine(*entry);
    if (!encoded) std::abort();
    auto again = decoder.decode(*encoded);
    if (!again || !(*again == *entry)) std::abort();
}

void checkFile(std::string_view bytes) {
    static const int fd = ::memfd_create("journal", 0);
    if (fd < 0) return;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    static veltrin::JournalLineDecoder parserOnly;
    std::vector<veltrin::JournalEntry> parsed;
    const auto parsedRead = veltrin::Journal::forEachLine(
        path, [&](std::string_view line) -> std::expected<bool, veltrin::JournalDecodeError> {
            auto entry = parserOnly.decodeWithParser(line);
            if (!entry) return std::unexpected(entry.error());
            parsed.push_back(std::move(*entry));
            return true;
        });
    auto entries = veltrin::Journal::read(path);
    auto streamed = veltrin::readJournalGateReport(path);
    if (entries.has_value() != parsedRead.has_value() || streamed.has_value() != parsedRead.has_value()) std::abort();
    if (!entries) {
        if (!(entries.error() == parsedRead.error()) || !(streamed.error() == parsedRead.error())) std::abort();
        return;
    }
    if (*entries != parsed) std::abort();
    for (const auto& e : *entries) {
        if (!veltrin::encodeJournalLine(e)) std::abort();
    }
    // The streamed report, one pass or marks read first, is the report of the entries.
    if (!(streamed->report() == veltrin::GateCalculator::compute(parsed))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkLine(text);
    checkFile(text);
    return 0;
}

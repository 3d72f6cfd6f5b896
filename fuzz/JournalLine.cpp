// Journal lines and files come from disk and are read by the "metrics" command: decoding never
// crashes and decodes as the JSON parser alone decodes it, whatever decodes re-encodes and decodes
// to the same entry, and a whole file of arbitrary bytes reads without crashing, its gate report
// streamed equal to the one of its entries.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
    auto entries = veltrin::Journal::read(path);
    if (entries) {
        for (const auto& e : *entries) {
            if (!veltrin::encodeJournalLine(e)) std::abort();
        }
        // The streamed report, marks read first, is the report of the entries.
        auto streamed = veltrin::readJournalGateReport(path);
        if (!streamed || !(streamed->report() == veltrin::GateCalculator::compute(*entries))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkLine(text);
    checkFile(text);
    return 0;
}

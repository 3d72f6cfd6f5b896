// The location of a document another program asked us to open: any text parses to a
// URL or to nothing, and a file URL always names an absolute local path without NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeltrinRovoriApp/PairingDocumentURL.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto url = veltrin::PairingDocumentURL::parse(text);
    if (!url) return 0;
    if (url->isFileURL()) {
        if (!url->path.starts_with('/') || url->path.find('\0') != std::string_view::npos) std::abort();
        if (url->path.size() > text.size()) std::abort();  // decoding never grows the text
    }
    (void)url->pathExtension();
    return 0;
}

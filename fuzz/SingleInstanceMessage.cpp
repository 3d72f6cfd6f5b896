// A second launch's request arrives from another local process: any bytes decode to a
// message or to an error, every document is a file URL within the bounds, and a decoded
// message encodes to one the reader takes again (escaping may make a document too long to
// send on, so it may hold fewer documents).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VeltrinRovoriApp/SingleInstanceMessage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using veltrin::SingleInstanceMessage;
    const auto message = SingleInstanceMessage::decode(veltrin::ByteView(data, size));
    if (!message) return 0;
    if (message->documents.size() > SingleInstanceMessage::maximumDocuments) std::abort();
    for (const auto& url : message->documents) {
        if (!url.isFileURL() || !url.path.starts_with('/')) std::abort();
    }
    const auto again = SingleInstanceMessage::decode(message->encode());
    if (!again || again->showWindow != message->showWindow) std::abort();
    if (again->documents.size() > message->documents.size()) std::abort();
    return 0;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "Toolkit/Bytes.hpp"
#include "VeltrinRovoriApp/PairingDocumentURL.hpp"

namespace veltrin {

enum class SingleInstanceMessageError : std::uint8_t {
    oversized,         // longer than maximumBytes
    truncated,         // ends inside a field
    unknownVersion,    // a version this program does not read
    unknownFlags,      // a flag bit this program does not know
    tooManyDocuments,  // more than maximumDocuments
    badDocumentLength, // a document of 0 bytes or longer than maximumDocumentBytes
    trailingBytes,     // bytes after the last document
};

std::string_view description(SingleInstanceMessageError error);

// What a second launch of the application asks of the running one: open these documents,
// show the main window and, for "setup", begin the configuration again. Sent once over the
// single-instance socket, one message per connection. Bytes, big-endian: version (1), flags
// (bit 0: show the window; bit 1: begin onboarding; the other bits 0), the document count
// (16 bits), then each document as a 16-bit length and that many bytes of an absolute file
// URL's text.
struct SingleInstanceMessage {
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t maximumDocuments = 16;
    static constexpr std::size_t maximumDocumentBytes = 4096;
    static constexpr std::size_t maximumBytes = 4 + maximumDocuments * (2 + maximumDocumentBytes);

    std::vector<PairingDocumentURL> documents;  // file URLs only
    bool showWindow = false;
    bool forceOnboarding = false;

    // Writes the file URLs in order; one that is not a file URL or whose text is longer than
    // maximumDocumentBytes is left out, and only the first maximumDocuments are written.
    Bytes encode() const;
    // Total and bounded. A document that is not a file URL ("file:" and an absolute local
    // path) is dropped; the rest of the message still counts.
    static std::expected<SingleInstanceMessage, SingleInstanceMessageError> decode(ByteView bytes);

    bool operator==(const SingleInstanceMessage&) const = default;
};

}  // namespace veltrin

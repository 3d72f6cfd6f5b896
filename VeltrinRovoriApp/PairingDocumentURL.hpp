#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// The location of a document the application was asked to open: a URL ("file:///…", or
// any other scheme) or a plain absolute path, which counts as a file URL.
struct PairingDocumentURL {
    std::string scheme;  // lower case; "file" for a local file
    std::string path;    // for a file URL the decoded local path

    static PairingDocumentURL file(std::string path);
    // Nothing for text that is not a URL or an absolute path, for a file URL naming another
    // host, or for a path with a malformed percent escape or a NUL byte.
    static std::optional<PairingDocumentURL> parse(std::string_view text);

    bool isFileURL() const { return scheme == "file"; }
    // The URL as text: a file URL as "file://" and its path with every byte outside
    // A-Z a-z 0-9 - . _ ~ / percent-escaped (so `parse` gives it back); any other URL as its
    // scheme, ":" and the rest as received.
    std::string text() const;
    // The last path component's text after its last dot, as written; empty when there is
    // none (a name such as ".vtinvite" has no extension).
    std::string pathExtension() const;

    bool operator==(const PairingDocumentURL&) const = default;
};

}  // namespace veltrin

#include "VeltrinRovoriApp/PairingDocumentURL.hpp"

#include <cctype>

#include "Toolkit/HexDigit.hpp"

namespace veltrin {

namespace {

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool isUnescapedPathByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

}  // namespace

PairingDocumentURL PairingDocumentURL::file(std::string path) { return {"file", std::move(path)}; }

std::optional<PairingDocumentURL> PairingDocumentURL::parse(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (text.starts_with('/')) return file(std::string(text));
    const auto colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    if (std::isalpha(static_cast<unsigned char>(text[0])) == 0) return std::nullopt;
    std::string scheme;
    for (const char c : text.substr(0, colon)) {
        if (!isSchemeCharacter(c)) return std::nullopt;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto rest = text.substr(colon + 1);
    if (scheme != "file") return PairingDocumentURL{std::move(scheme), std::string(rest)};

    // file://[localhost]/path, or file:/path
    std::string_view encodedPath = rest;
    if (rest.starts_with("//")) {
        const auto authorityEnd = rest.find('/', 2);
        if (authorityEnd == std::string_view::npos) return std::nullopt;
        const auto authority = rest.substr(2, authorityEnd - 2);
        if (!authority.empty() && authority != "localhost") return std::nullopt;
        encodedPath = rest.substr(authorityEnd);
    }
    if (!encodedPath.starts_with('/')) return std::nullopt;
    encodedPath = encodedPath.substr(0, encodedPath.find_first_of("?#"));
    auto path = percentDecoded(encodedPath);
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return file(std::move(*path));
}

std::string PairingDocumentURL::text() const {
    if (!isFileURL()) return scheme + ":" + path;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    out.reserve(out.size() + path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnescapedPathByte(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string PairingDocumentURL::pathExtension() const {
    std::string_view name = path;
    while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

}  // namespace veltrin

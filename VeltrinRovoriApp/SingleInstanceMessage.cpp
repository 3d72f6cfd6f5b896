#include "VeltrinRovoriApp/SingleInstanceMessage.hpp"

#include <string>

namespace veltrin {

namespace {

constexpr std::uint8_t showWindowFlag = 0x01;
constexpr std::uint8_t forceOnboardingFlag = 0x02;

}  // namespace

std::string_view description(SingleInstanceMessageError error) {
    switch (error) {
        case SingleInstanceMessageError::oversized: return "oversized";
        case SingleInstanceMessageError::truncated: return "truncated";
        case SingleInstanceMessageError::unknownVersion: return "unknownVersion";
        case SingleInstanceMessageError::unknownFlags: return "unknownFlags";
        case SingleInstanceMessageError::tooManyDocuments: return "tooManyDocuments";
        case SingleInstanceMessageError::badDocumentLength: return "badDocumentLength";
        case SingleInstanceMessageError::trailingBytes: return "trailingBytes";
    }
    return "truncated";
}

Bytes SingleInstanceMessage::encode() const {
    std::vector<std::string> texts;
    for (const PairingDocumentURL& url : documents) {
        if (texts.size() == maximumDocuments) break;
        if (!url.isFileURL()) continue;
        std::string text = url.text();
        if (text.size() > maximumDocumentBytes) continue;
        texts.push_back(std::move(text));
    }
    ByteWriter out;
    out.u8(version);
    out.u8(static_cast<std::uint8_t>((showWindow ? showWindowFlag : 0) | (forceOnboarding ? forceOnboardingFlag : 0)));
    out.u16(static_cast<std::uint16_t>(texts.size()));
    for (const std::string& text : texts) {
        out.u16(static_cast<std::uint16_t>(text.size()));
        out.raw(std::string_view(text));
    }
    return std::move(out).take();
}

std::expected<SingleInstanceMessage, SingleInstanceMessageError> SingleInstanceMessage::decode(ByteView bytes) {
    if (bytes.size() > maximumBytes) return std::unexpected(SingleInstanceMessageError::oversized);
    ByteReader in(bytes);
    const auto messageVersion = in.u8();
    if (!messageVersion) return std::unexpected(SingleInstanceMessageError::truncated);
    if (*messageVersion != version) return std::unexpected(SingleInstanceMessageError::unknownVersion);
    const auto flags = in.u8();
    const auto count = in.u16();
    if (!flags || !count) return std::unexpected(SingleInstanceMessageError::truncated);
    if ((*flags & ~(showWindowFlag | forceOnboardingFlag)) != 0) return std::unexpected(SingleInstanceMessageError::unknownFlags);
    if (*count > maximumDocuments) return std::unexpected(SingleInstanceMessageError::tooManyDocuments);

    SingleInstanceMessage message;
    message.showWindow = (*flags & showWindowFlag) != 0;
    message.forceOnboarding = (*flags & forceOnboardingFlag) != 0;
    for (std::uint16_t i = 0; i < *count; ++i) {
        const auto length = in.u16();
        if (!length) return std::unexpected(SingleInstanceMessageError::truncated);
        if (*length == 0 || *length > maximumDocumentBytes) {
            return std::unexpected(SingleInstanceMessageError::badDocumentLength);
        }
        const auto raw = in.raw(*length);
        if (!raw) return std::unexpected(SingleInstanceMessageError::truncated);
        const std::string_view text(reinterpret_cast<const char*>(raw->data()), raw->size());
        if (!text.starts_with("file:")) continue;
        auto url = PairingDocumentURL::parse(text);
        if (!url || !url->isFileURL()) continue;
        message.documents.push_back(std::move(*url));
    }
    if (!in.atEnd()) return std::unexpected(SingleInstanceMessageError::trailingBytes);
    return message;
}

}  // namespace veltrin

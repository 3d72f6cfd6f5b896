#include "Platform/X11Host/EdidIdentity.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "Toolkit/Uuid.hpp"

namespace veltrin {

namespace {

constexpr std::array<std::uint8_t, 8> edidHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// The namespace of display identities (a fixed random UUID of ours).
constexpr UuidBytes displayIdentityNamespace{0x5e, 0x0b, 0x7c, 0x41, 0x2f, 0x93, 0x4d, 0x6a,
                                             0x9c, 0x18, 0x37, 0xd2, 0x64, 0xa5, 0x0e, 0xf1};
constexpr std::size_t descriptorOffsets[] = {54, 72, 90, 108};
constexpr std::uint8_t monitorNameTag = 0xFC;
constexpr std::uint8_t serialNumberTag = 0xFF;

std::optional<std::string> descriptorText(std::span<const std::uint8_t, 18> descriptor, std::uint8_t tag) {
    // A display descriptor starts with three zero bytes, its tag and a zero byte; the text
    // fills the 13 bytes after, ended by a line feed and padded with spaces.
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != tag) {
        return std::nullopt;
    }
    std::string name;
    for (std::size_t i = 5; i < descriptor.size(); ++i) {
        const std::uint8_t c = descriptor[i];
        if (c == 0x0A || c == 0x00) break;
        if (c >= 0x20 && c <= 0x7E) name.push_back(static_cast<char>(c));
    }
    const auto first = name.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<EdidIdentity> EdidIdentity::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < baseBlockSize) return std::nullopt;
    const auto block = bytes.first<baseBlockSize>();
    if (!std::equal(edidHeader.begin(), edidHeader.end(), block.begin())) return std::nullopt;
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : block) sum = static_cast<std::uint8_t>(sum + byte);
    if (sum != 0) return std::nullopt;

    EdidIdentity identity;
    std::copy_n(block.begin() + 8, identity.identityBytes.size(), identity.identityBytes.begin());
    for (const std::size_t offset : descriptorOffsets) {
        const auto descriptor = block.subspan(offset).first<18>();
        if (!identity.monitorName) identity.monitorName = descriptorText(descriptor, monitorNameTag);
        if (!identity.serialNumber) identity.serialNumber = descriptorText(descriptor, serialNumberTag);
    }
    return identity;
}

std::string EdidIdentity::stableIdentifier() const { return stableIdentifier({}); }

std::string EdidIdentity::stableIdentifier(std::string_view distinguisher) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool hashed = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                        EVP_DigestUpdate(context, displayIdentityNamespace.data(), displayIdentityNamespace.size()) == 1 &&
                        EVP_DigestUpdate(context, identityBytes.data(), identityBytes.size()) == 1 &&
                        EVP_DigestUpdate(context, distinguisher.data(), distinguisher.size()) == 1 &&
                        EVP_DigestFinal_ex(context, digest, &length) == 1 && length >= 16;
    EVP_MD_CTX_free(context);
    if (!hashed) return {};
    UuidBytes uuid{};
    std::copy_n(digest, uuid.size(), uuid.begin());
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x50);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return formatUuid(uuid);
}

}  // namespace veltrin

#include "VeltrinRovoriApp/PairingDocumentURL.hpp"

#include <gtest/gtest.h>

namespace veltrin {
namespace {

TEST(PairingDocumentURL, Parsing) {
    const struct {
        std::string_view text;
        std::optional<PairingDocumentURL> url;
    } cases[] = {
        {"/home/a/x.vtinvite", PairingDocumentURL{"file", "/home/a/x.vtinvite"}},
        {"file:///home/a/my%20invite.vtinvite", PairingDocumentURL{"file", "/home/a/my invite.vtinvite"}},
        {"FILE://localhost/tmp/x.vtinvite", PairingDocumentURL{"file", "/tmp/x.vtinvite"}},
        {"file:/tmp/x.vtinvite", PairingDocumentURL{"file", "/tmp/x.vtinvite"}},
        {"file:///tmp/x.vtinvite?y#z", PairingDocumentURL{"file", "/tmp/x.vtinvite"}},
        {"https://example.com/x.vtinvite", PairingDocumentURL{"https", "//example.com/x.vtinvite"}},
        {"file://otherhost/tmp/x.vtinvite", std::nullopt},
        {"file:///tmp/%zz.vtinvite", std::nullopt},
        {"file:///tmp/x%2", std::nullopt},
        {"file:///tmp/a%00b.vtinvite", std::nullopt},
        {"relative/x.vtinvite", std::nullopt},
        {"", std::nullopt},
        {":x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PairingDocumentURL::parse(c.text), c.url) << c.text;
}

TEST(PairingDocumentURL, PathExtension) {
    const struct {
        std::string_view path;
        std::string_view extension;
    } cases[] = {
        {"/a/b.vtinvite", "vtinvite"}, {"/a/b.VTInvite", "VTInvite"}, {"/a/b.tar.vtinvite", "vtinvite"},
        {"/a/b", ""},                  {"/a/.vtinvite", ""},          {"/a.vtinvite/b", ""},
        {"/a/b.vtinvite/", "vtinvite"}, {"/a/b.", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PairingDocumentURL::file(std::string(c.path)).pathExtension(), c.extension) << c.path;
    }
}

}  // namespace
}  // namespace veltrin

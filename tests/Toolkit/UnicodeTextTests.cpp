#include "Toolkit/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veltrin {
namespace {

TEST(UnicodeText, TrimsUnicodeWhitespaceAndNewlinesOnly) {
    struct Case {
        std::string text, trimmed;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {" \t\n\r\v\f abc \n", "abc"},
        {"\u00A0\u2028\u2029\u3000\u202F\u205F\u1680\u2000\u200A\u0085x y\u00A0", "x y"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
        {" \u00A0 ", ""},
        {"\xC2 x \xC2", "\xC2 x \xC2"},  // a malformed byte is kept as a character
        {" \xE2\x80", "\xE2\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(trimmedWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace veltrin

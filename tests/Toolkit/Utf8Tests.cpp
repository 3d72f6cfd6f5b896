#include <gtest/gtest.h>

#include <string>

#include "Toolkit/Utf8.hpp"

namespace veltrin {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"veltrin-host", true},
        {"Mac de Ana \xC3\xB1", true},           // ñ
        {"\xE2\x82\xAC", true},                   // €
        {"\xF0\x9F\x98\x80", true},               // U+1F600
        {"\xF4\x8F\xBF\xBF", true},               // U+10FFFF
        {std::string("a\0b", 3), true},           // NUL is a code point
        {"\x80", false},                          // lone continuation
        {"\xC3", false},                          // truncated
        {"\xC0\xAF", false},                      // overlong '/'
        {"\xE0\x80\xAF", false},                  // overlong
        {"\xED\xA0\x80", false},                  // surrogate U+D800
        {"\xF4\x90\x80\x80", false},              // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x82", false},
        {"\xE2\x28\xA1", false},                  // bad second byte
        {"\xF0\x9F\x98", false},
        {"ok\xFF", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
}  // namespace veltrin

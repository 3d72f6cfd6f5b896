#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltrinRovoriApp/LaunchDocuments.hpp"

namespace veltrin {
namespace {

std::vector<std::string> paths(const std::vector<std::string>& arguments, const std::string& folder = "/home/ana") {
    std::vector<std::string> out;
    for (const auto& url : launchDocuments(arguments, folder)) out.push_back(url.path);
    return out;
}

TEST(LaunchDocumentsTest, PathsAndFileURLsAreDocumentsAndOtherWordsAreNot) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> documents;
    } cases[] = {
        {{}, {}},
        {{"run"}, {}},
        {{"setup", "x.vtinvite"}, {"/home/ana/x.vtinvite"}},
        {{"x.vtinvite"}, {"/home/ana/x.vtinvite"}},
        {{"../b/./x.vtinvite"}, {"/home/ana/../b/./x.vtinvite"}},
        {{"/tmp/a.vtinvite", "file:///tmp/b%20c.vtinvite", "file://localhost/tmp/d"}, {"/tmp/a.vtinvite", "/tmp/b c.vtinvite", "/tmp/d"}},
        {{"--verbose", "", "https://example.com/x.vtinvite", "file://otherhost/x", "file:///bad%zz"}, {}},
        // "run" only counts as the first word.
        {{"x", "run"}, {"/home/ana/x", "/home/ana/run"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths(c.arguments), c.documents) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    }
    EXPECT_EQ(paths({"x.vtinvite"}, "/"), std::vector<std::string>{"/x.vtinvite"});
    // Without a usable current folder a relative path names nothing.
    EXPECT_TRUE(paths({"x.vtinvite"}, "").empty());
}

}  // namespace
}  // namespace veltrin

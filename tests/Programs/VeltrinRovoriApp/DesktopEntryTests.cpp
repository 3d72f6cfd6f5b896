// What the desktop shows of the application: its entry in the application menu and its icon.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace veltrin {
namespace {

const std::filesystem::path packaging = VELTRIN_PACKAGING_DIR;

std::map<std::string, std::string> desktopEntry(const std::filesystem::path& path) {
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (inEntry && equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(DesktopEntry, NamedByTheApplicationsIdentifierWithItsOwnIconAndDescription) {
    // The entry's name is the application's reverse-DNS identifier, as the desktop looks it up.
    const auto path = packaging / "com.veltrin.rovori.desktop";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(packaging / "VeltrinRovoriApp.desktop"));
    auto entry = desktopEntry(path);
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "Veltrin");
    EXPECT_FALSE(entry["GenericName"].empty());
    EXPECT_FALSE(entry["Comment"].empty());
    EXPECT_EQ(entry["Exec"], "VeltrinRovoriApp %U");
    EXPECT_EQ(entry["MimeType"], "application/x-veltrin-invitation;");
    // An icon of its own, installed under the same name.
    EXPECT_EQ(entry["Icon"], "com.veltrin.rovori");
    EXPECT_TRUE(std::filesystem::exists(packaging / "com.veltrin.rovori.svg"));
}

}  // namespace
}  // namespace veltrin

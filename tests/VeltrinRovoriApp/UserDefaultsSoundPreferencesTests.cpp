#include "VeltrinRovoriApp/AppModelServices.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace veltrin {
namespace {

TEST(UserDefaultsSoundPreferences, FalseUntilStoredThenKeptInTheSettingsFile) {
    char pattern[] = "/tmp/veltrin-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder(pattern);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.string()));

    UserDefaultsSoundPreferences preferences;
    EXPECT_FALSE(preferences.popFeedbackEnabled());
    preferences.setPopFeedbackEnabled(true);
    EXPECT_TRUE(UserDefaultsSoundPreferences().popFeedbackEnabled());

    const std::filesystem::path file = folder / "Veltrin" / "Veltrin.conf";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("pop.enabled=true"), std::string::npos) << text;

    preferences.setPopFeedbackEnabled(false);
    EXPECT_FALSE(UserDefaultsSoundPreferences().popFeedbackEnabled());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace veltrin

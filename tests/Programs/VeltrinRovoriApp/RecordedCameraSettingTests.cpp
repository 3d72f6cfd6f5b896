#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Programs/VeltrinRovoriApp/RecordedCameraSetting.hpp"

namespace veltrin {
namespace {

// The variable, left in a person's session, must not replace the machine's cameras by
// pictures: only a program built for the system test takes it.
TEST(RecordedCameraSetting, OnlyTheSystemTestsProgramsTakeTheirCameraFromTheVariable) {
    const char* previous = std::getenv(kRecordedCameraFolderVariable);
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv(kRecordedCameraFolderVariable, std::filesystem::temp_directory_path().c_str(), 1);
    const auto devices = liveCameraCaptureSystem()->devices();
    if (saved) {
        ::setenv(kRecordedCameraFolderVariable, saved->c_str(), 1);
    } else {
        ::unsetenv(kRecordedCameraFolderVariable);
    }
    const bool recorded = std::ranges::any_of(devices, [](const CameraDevice& d) { return d.id == kRecordedCameraID; });
    EXPECT_EQ(recorded, recordedCameraBuiltIn);
}

}  // namespace
}  // namespace veltrin

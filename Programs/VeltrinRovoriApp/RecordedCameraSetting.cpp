#include "Programs/VeltrinRovoriApp/RecordedCameraSetting.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Camera/LiveCameraCaptureSystem.hpp"

namespace veltrin {

std::optional<RecordedCamera> recordedCameraSetting(const char* folder) {
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    std::error_code ec;
    std::filesystem::path source = std::filesystem::absolute(folder, ec);
    if (ec) source = folder;
    return RecordedCamera{
        .device = CameraDevice{std::string(kRecordedCameraID), "Cámara grabada"},
        .source = std::move(source),
        .frameIntervalMs = 1000.0 / 30,
        .realTime = true,
        .loop = true,
        .followFolder = true,
    };
}

std::shared_ptr<CameraCaptureSystem> liveCameraCaptureSystem() {
    if constexpr (recordedCameraBuiltIn) {
        if (auto recorded = recordedCameraSetting(std::getenv(kRecordedCameraFolderVariable))) {
            std::fprintf(stderr, "VeltrinRovoriApp: recorded camera in use: %s\n", recorded->source.c_str());
            return RecordedCameraCaptureSystem::create({std::move(*recorded)});
        }
    }
    return LiveCameraCaptureSystem::create();
}

}  // namespace veltrin

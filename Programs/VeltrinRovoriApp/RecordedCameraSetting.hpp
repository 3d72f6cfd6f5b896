#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Camera/RecordedCameraCaptureSystem.hpp"

namespace veltrin {

// A setting for system tests only, not for people, and built only into the programs the system
// test runs (CMake option VELTRIN_RECORDED_CAMERA): there, when the environment variable
// VELTRIN_RECORDED_CAMERA_FOLDER names a folder, the application's only camera is a recorded
// one playing that folder's images as frames (in name order, 30 a second, looping), and no
// video device is used. The folder is listed again before every frame, so a test switches
// what the camera sees by pointing a symbolic link (the variable's folder) at another folder,
// or by renaming other images into the folder.
inline constexpr const char* kRecordedCameraFolderVariable = "VELTRIN_RECORDED_CAMERA_FOLDER";

// The recorded camera's identifier, the one a provisioned configuration chooses.
inline constexpr std::string_view kRecordedCameraID = "veltrin-recorded-camera";

// The recorded camera for the variable's value; nothing when it is unset or empty. A relative
// folder is taken from the current folder at the time of the call.
std::optional<RecordedCamera> recordedCameraSetting(const char* folder);

#ifdef VELTRIN_RECORDED_CAMERA
inline constexpr bool recordedCameraBuiltIn = true;
#else
inline constexpr bool recordedCameraBuiltIn = false;
#endif

// The application's cameras: the machine's, or, where recordedCameraBuiltIn, the recorded
// camera when the variable is set (said once on standard error).
std::shared_ptr<CameraCaptureSystem> liveCameraCaptureSystem();

}  // namespace veltrin

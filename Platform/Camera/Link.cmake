# Camera capture (OpenCV videoio on V4L2, udev for devices) and face analysis (dlib).
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs videoio calib3d objdetect)
find_package(dlib REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
set(PLATFORM_DEPS
  opencv_core opencv_imgproc opencv_imgcodecs opencv_videoio opencv_calib3d opencv_objdetect
  dlib::dlib PkgConfig::LIBUDEV
  VeltrinRuntime)

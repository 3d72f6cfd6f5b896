# Real-time priority from RealtimeKit on the system bus through systemd's sd-bus. Links only
# libsystemd and the toolkit, so the helper program may link it as well as the application.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::LIBSYSTEMD)
  pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()
set(PLATFORM_DEPS PkgConfig::LIBSYSTEMD)

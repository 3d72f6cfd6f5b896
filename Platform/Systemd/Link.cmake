# logind and the user's service manager over D-Bus through systemd's sd-bus.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::LIBSYSTEMD)
  pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()
set(PLATFORM_DEPS PkgConfig::LIBSYSTEMD VeltrinRuntime)

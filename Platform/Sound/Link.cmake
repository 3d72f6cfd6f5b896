# The desktop's sound theme through libcanberra (PulseAudio or ALSA underneath).
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::LIBCANBERRA)
  pkg_check_modules(LIBCANBERRA REQUIRED IMPORTED_TARGET libcanberra)
endif()
set(PLATFORM_DEPS PkgConfig::LIBCANBERRA VeltrinRovoriApp Threads::Threads)

# Every dependency is a Debian package installed by scripts/setup.

# ccache, when installed, keeps compiled objects across builds and across clones on one
# machine: paths under the checkout are hashed relative to it, so a fresh clone in another
# folder reuses the cache. Sources compiled with a test program's precompiled header are cached
# too: ccache hashes the header's contents, and needs only be told not to read the macros it
# defines nor to look for __TIME__ (which no source uses).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
endif()

find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(simdjson 3 REQUIRED)

# Debian's standalone Asio ships neither a CMake nor a pkg-config file.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(ThirdParty::asio INTERFACE IMPORTED)
target_include_directories(ThirdParty::asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(ThirdParty::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# Asio 1.22 recognises clang's C++20 coroutines only through <experimental/coroutine>;
# clang (the test build) has the standard ones, which Asio then uses as with g++.
target_compile_definitions(ThirdParty::asio INTERFACE $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>)
target_link_libraries(ThirdParty::asio INTERFACE Threads::Threads)

add_library(ThirdParty::json INTERFACE IMPORTED)
target_link_libraries(ThirdParty::json INTERFACE nlohmann_json::nlohmann_json)

# Fast validating JSON parser for reading long JSON Lines files (the measurement journal).
add_library(ThirdParty::simdjson INTERFACE IMPORTED)
target_link_libraries(ThirdParty::simdjson INTERFACE simdjson::simdjson)

# The application's user interface and desktop services (clipboard, dialogs, the desktop's
# accessibility settings over D-Bus); only VeltrinRovoriApp links it.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus Gui Widgets)

if(VELTRIN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELTRIN_BENCH)
  find_package(benchmark REQUIRED)
endif()

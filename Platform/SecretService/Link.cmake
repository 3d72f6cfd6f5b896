# Generic passwords on the Secret Service (gnome-keyring, KWallet) through libsecret.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::LIBSECRET)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif()
set(PLATFORM_DEPS PkgConfig::LIBSECRET VeltrinRuntime)

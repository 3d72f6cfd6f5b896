# Local-network service discovery (DNS-SD over mDNS) through the Avahi daemon's client library.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::AVAHI_CLIENT)
  pkg_check_modules(AVAHI_CLIENT REQUIRED IMPORTED_TARGET avahi-client)
endif()
set(PLATFORM_DEPS PkgConfig::AVAHI_CLIENT PeerLink)

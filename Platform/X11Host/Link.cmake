# The application's X11 facility: the host's display, cursor and input capture over Xlib.
# Platform/X11 is linked by the input helper, so the application's X11 parts that need the
# runtime live here instead. RandR reads the monitors; XFixes hides the cursor.
find_package(X11 REQUIRED)
if(NOT X11_Xrandr_FOUND OR NOT X11_Xfixes_FOUND)
  message(FATAL_ERROR "libXrandr and libXfixes are needed (Debian: libxrandr-dev libxfixes-dev)")
endif()
set(PLATFORM_DEPS VeltrinRuntime PlatformX11 X11::Xrandr X11::Xfixes)

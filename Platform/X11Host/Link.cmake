# The application's X11 facility: the host's display, cursor and input capture over Xlib.
# Platform/X11 is linked by the input helper, so the application's X11 parts that need the
# runtime live here instead. RandR reads the monitors; XFixes hides the cursor; the screen
# saver extension tells an idle lock.
find_package(X11 REQUIRED)
if(NOT X11_Xrandr_FOUND OR NOT X11_Xfixes_FOUND OR NOT X11_Xss_FOUND)
  message(FATAL_ERROR "libXrandr, libXfixes and libXss are needed (Debian: libxrandr-dev libxfixes-dev libxss-dev)")
endif()
set(PLATFORM_DEPS VeltrinRuntime PlatformX11 X11::Xrandr X11::Xfixes X11::Xss)

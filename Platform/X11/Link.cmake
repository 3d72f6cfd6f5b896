# Input posting and observing on the X server: Xlib, XTest (posting) and XInput2 (raw events).
find_package(X11 REQUIRED)
if(NOT X11_Xtst_FOUND OR NOT X11_Xi_FOUND)
  message(FATAL_ERROR "libXtst and libXi are needed (Debian: libxtst-dev libxi-dev)")
endif()
set(PLATFORM_DEPS X11::X11 X11::Xtst X11::Xi VeltrinInputInjector LeaseModel)

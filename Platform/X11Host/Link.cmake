# The application's X11 capture code. Platform/X11 is linked by the input helper, so the
# application's X11 parts that need the runtime live here instead.
set(PLATFORM_DEPS VeltrinRuntime PlatformX11)

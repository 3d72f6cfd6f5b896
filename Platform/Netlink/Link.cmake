# The kernel's routing sockets (rtnetlink), read with Asio on the monitor's own queue.
set(PLATFORM_DEPS VeltrinRuntime)

// This test program plays the application: it carries the application's identity, so
// the helper it starts accepts it as its controller.
#include "InputInjectionIPC/ExecutableIdentity.hpp"

VELTRIN_EMBED_APP_IDENTITY();

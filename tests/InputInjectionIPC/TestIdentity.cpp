// The test program carries the application's identity, so that reading the running program's
// own identity and checking a peer process (this one) can be tested.
#include "InputInjectionIPC/ExecutableIdentity.hpp"

VELTRIN_EMBED_APP_IDENTITY();

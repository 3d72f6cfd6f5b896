#pragma once

// The two programs' bundle identifiers as literals, so that names built from them (queue
// labels, the helper's socket, each program's embedded identity) compose at compile time.
#define VELTRIN_APP_BUNDLE_IDENTIFIER "com.veltrin.rovori"
#define VELTRIN_HELPER_BUNDLE_IDENTIFIER "com.veltrin.rovori.injector"

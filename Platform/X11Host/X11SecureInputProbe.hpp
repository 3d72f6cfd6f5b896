#pragma once

namespace veltrin {

// Whether secure event input is on: never on X11, which has no such mode. A password
// prompt therefore does not make the host take input back. The probe never grabs the
// keyboard to find out: it is asked ten times a second, and every grab would steal focus.
bool isSecureInputEnabled();

}  // namespace veltrin

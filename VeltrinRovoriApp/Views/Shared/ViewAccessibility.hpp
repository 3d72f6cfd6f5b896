#pragma once

namespace veltrin {

// Installs, once, the accessible-interface factory of the views: a widget marked as combined
// reads as one element without children, a heading label carries the heading role.
void installViewAccessibility();

}  // namespace veltrin

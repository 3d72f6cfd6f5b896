#pragma once

#include <cstddef>

namespace veltrin::test {

// The heap this test program holds through operator new, counted by its own replacement of the
// global allocation functions (HeapUse.cpp).
std::size_t liveHeapBytes();

// The most heap held at once since it was made, above what was held then.
class HeapPeak {
public:
    HeapPeak();
    std::size_t bytes() const;

private:
    std::size_t base_;
};

}  // namespace veltrin::test

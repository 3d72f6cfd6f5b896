#pragma once

namespace veltrin {

// A visitor made of lambdas, one per alternative: `std::visit(Overloaded{[](A) {}, [](B) {}}, v)`.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

}  // namespace veltrin

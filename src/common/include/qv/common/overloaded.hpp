#pragma once
// A visitor made of lambdas for std::visit: std::visit(Overloaded{[](A&) {...}, [](B&) {...}}, v).

namespace qv::common {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14 builds the fuzz targets).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace qv::common

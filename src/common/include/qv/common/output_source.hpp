#pragma once
// What an output or a capture shows: the programme, the preview, one multiview or one input.
// A plain value; outputs, captures, the saved records and the control language share it.

#include <cstdint>
#include <variant>

namespace qv::common {

namespace output_source {
struct Program {
  friend bool operator==(const Program&, const Program&) = default;
};
struct Preview {
  friend bool operator==(const Preview&, const Preview&) = default;
};
struct Multiview {
  std::uint64_t number = 0;  // index into the engine's multiviews, counting from 0
  friend bool operator==(const Multiview&, const Multiview&) = default;
};
struct Input {
  std::uint64_t input = 0;  // input id
  friend bool operator==(const Input&, const Input&) = default;
};
}  // namespace output_source

using OutputSource = std::variant<output_source::Program, output_source::Preview,
                                  output_source::Multiview, output_source::Input>;

}  // namespace qv::common

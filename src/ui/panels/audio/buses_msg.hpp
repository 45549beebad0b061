#pragma once
// The sound routing's messages: the routing matrix's cells and the input dialog's bus buttons
// (BusesMsg), and the editing of the bus list and the production's audio switches (AuxMsg).

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace qv::ui::buses_msg {
// The input feeds the master or not.
struct ToMaster {
  std::uint64_t input = 0;
  bool on = true;
};
// The input's send level on the bus at `bus`.
struct Send {
  std::uint64_t input = 0;
  std::size_t bus = 0;
  float level = 0.0f;
};
// The input is in or out of the mix-minus at `bus`.
struct MixMinus {
  std::uint64_t input = 0;
  std::size_t bus = 0;
  bool in = false;
};
}  // namespace qv::ui::buses_msg

namespace qv::ui::aux_msg {
struct AddAux {};
struct AddMixMinus {};
struct Rename {
  std::string name;
  std::size_t bus = 0;
};
struct SetKind {
  std::size_t bus = 0;
  bool mix_minus = false;
};
struct ToggleExclude {
  std::size_t bus = 0;
  std::uint64_t input = 0;
};
struct Remove {
  std::size_t bus = 0;
};
struct AudioFollowsVideo {
  bool on = true;
};
struct FtbFadesSound {
  bool on = true;
};
}  // namespace qv::ui::aux_msg

namespace qv::ui {
// The input dialog's routing kinds 0, 1 and 2 are the alternatives in this order.
using BusesMsg = std::variant<buses_msg::ToMaster, buses_msg::Send, buses_msg::MixMinus>;
using AuxMsg = std::variant<aux_msg::AddAux, aux_msg::AddMixMinus, aux_msg::Rename,
                            aux_msg::SetKind, aux_msg::ToggleExclude, aux_msg::Remove,
                            aux_msg::AudioFollowsVideo, aux_msg::FtbFadesSound>;
}  // namespace qv::ui

#pragma once
// Stand-ins for two records that the production records define (the multiview layout's table
// and the control-surface mapping), so the workstation settings build before those land. The
// mapping's bindings are kept as they were read and written back unchanged.

#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/json/value.hpp"
#include "qv/common/multiview.hpp"

namespace qv::records {

struct ControlMap {
  std::vector<json::Value> bindings;
  friend bool operator==(const ControlMap&, const ControlMap&) = default;
};

}  // namespace qv::records

namespace qv::json {

template <>
struct Variant<common::MvLayout> {
  static constexpr std::string_view name = "MvLayout";
  static constexpr VariantInfo variants[] = {
      unit<common::MvLayout::TwoPlusEight>("TwoPlusEight"),
      unit<common::MvLayout::OnePlusFive>("OnePlusFive"),
      unit<common::MvLayout::Grid2>("Grid2"),
      unit<common::MvLayout::Grid3>("Grid3"),
      unit<common::MvLayout::Grid4>("Grid4"),
  };
};

template <>
struct Record<records::ControlMap> {
  using M = records::ControlMap;
  static constexpr std::string_view name = "ControlMap";
  static constexpr FieldInfo fields[] = {
      field<&M::bindings>("bindings").defaulted(),
  };
};

}  // namespace qv::json

/*
 * Describes how multiviews and the saved state of the user interface are laid out in JSON.
 * Multiview is the outer record: its layout and cells members lead to the tables for MvLayout and
 * MvSource, while SavedUi stands apart. There is no run-time logic, only constant tables that the
 * instantiations at the end turn into codecs.
 */
#include "qv/records/multiview.hpp"

#include "qv/common/json/table_codec.hpp"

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

// The table is keyed on the nested Value type but reports itself as "MvSource". Input is the one
// case with a payload, its id; the others are told apart by name alone.
template <>
struct Variant<common::MvSource::Value> {
  using V = common::MvSource::Value;
  static constexpr std::string_view name = "MvSource";
  static constexpr VariantInfo variants[] = {
      unit<V, common::MvSource::Program>("Program"),
      unit<V, common::MvSource::Preview>("Preview"),
      newtype<V, &common::MvSource::Input::id>("Input"),
      unit<V, common::MvSource::Auto>("Auto"),
      unit<V, common::MvSource::Empty>("Empty"),
      unit<V, common::MvSource::Clocks>("Clocks"),
  };
};

template <>
struct Record<common::Multiview> {
  static constexpr std::string_view name = "Multiview";
  static constexpr FieldInfo fields[] = {
      field<&common::Multiview::name>("name"),
      field<&common::Multiview::layout>("layout"),
      field<&common::Multiview::cells>("cells"),
      field<&common::Multiview::meters>("meters").defaulted(),
  };
};

// The list mv_windows names its own codec instead of taking the one for its type. Of the three
// members only tab has to be present, and hidden_tabs is left out of the text while it is empty.
template <>
struct Record<records::SavedUi> {
  static constexpr std::string_view name = "SavedUi";
  static constexpr FieldInfo fields[] = {
      field<&records::SavedUi::mv_windows, UsizeListCodec>("mv_windows").defaulted(),
      field<&records::SavedUi::tab>("tab"),
      field<&records::SavedUi::hidden_tabs>("hidden_tabs").defaulted().omit_if_empty(),
  };
};

template struct TableCodec<common::MvLayout>;
template struct TableCodec<common::MvSource::Value>;
template struct TableCodec<common::Multiview>;
template struct TableCodec<records::SavedUi>;

}  // namespace qv::json

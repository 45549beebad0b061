/*
 * Holds the JSON table for common::BusSource, in which Black and Bars carry no data and Input
 * carries its id, and instantiates the codec that uses it.
 */
#include "qv/records/bus.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::json {

template <>
struct Variant<common::BusSource> {
  static constexpr std::string_view name = "BusSource";
  static constexpr VariantInfo variants[] = {
      unit<common::BusSource, common::bus_source::Black>("Black"),
      unit<common::BusSource, common::bus_source::Bars>("Bars"),
      newtype<common::BusSource, &common::bus_source::Input::id>("Input"),
  };
};

template struct TableCodec<common::BusSource>;

}  // namespace qv::json

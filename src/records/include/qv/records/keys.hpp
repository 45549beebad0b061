#pragma once
// Saved form of a super (Key), a composite layer, their placement (Transform) and the chroma or
// luma key; and the default super that pads short or older super lists.

#include "qv/common/json/codec.hpp"
#include "qv/common/json/value.hpp"
#include "qv/common/switcher.hpp"
#include "qv/records/bus.hpp"

namespace qv::records {

// Source Black, centred whole picture, opacity 1, off air, mix 0, 25 frames, no key, enabled.
common::Key default_super();

// The default super as the JSON value the writers give for it (pads the older super lists).
json::Value default_super_value();

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(common::Transform);
QV_JSON_TABLE_CODEC(common::KeyMode);
QV_JSON_TABLE_CODEC(common::ChromaKey);
QV_JSON_TABLE_CODEC(common::Key);
QV_JSON_TABLE_CODEC(common::CompositeLayer);
}  // namespace qv::json

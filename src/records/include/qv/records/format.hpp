#pragma once
// Saved form of the house video format and its frame rate. The reader takes any numbers in range
// (0/0 included); a FrameRate is assigned member by member so a zero never reaches its checking
// constructor.

#include "qv/common/format.hpp"
#include "qv/common/json/codec.hpp"

namespace qv::json {

QV_JSON_TABLE_CODEC(common::FrameRate);
QV_JSON_TABLE_CODEC(common::VideoFormat);

}  // namespace qv::json

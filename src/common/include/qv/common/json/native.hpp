#pragma once
// The full nlohmann::json header, for the few translation units that build or edit a Value tree
// (older-form fix-ups before a record is read). Everything else includes value.hpp only.

#include <nlohmann/json.hpp>

#include "qv/common/json/value.hpp"

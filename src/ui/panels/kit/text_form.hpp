#pragma once
// The text forms of shared types for logs, labels and saved records: addresses with their secrets
// masked, output kinds, frame rates. Pure functions; any thread.

#include <string>
#include <string_view>

#include "qv/common/format.hpp"
#include "qv/records/output.hpp"

namespace qv::ui {

namespace text_form {
// The address with its stream keys, passphrases and passwords shown as "••••".
std::string masked_address(std::string_view address);
// The output kind for logs and labels, its secrets masked.
std::string output_kind(const records::OutputKind& kind);
std::string frame_rate(const common::FrameRate& rate);
}  // namespace text_form

}  // namespace qv::ui

#pragma once
// Small naming helpers of the control language that the executor and the GUI share: how an input
// is named to clients, the default names of new sub-mixes and mix-minus buses, and the shot
// lookup of a virtual set.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv/api/text.hpp"

namespace qv::api {

// The input's ID text.
std::string input_uri(const InputEntry& input);

// "{name} isn't a virtual set".
std::string input_name(std::string_view name);

// "{set}: no shot {asked} (it has {names joined by ", "})".
std::string shot_by_ref(std::string_view set_name, std::string_view asked,
                        const std::vector<std::string>& shot_names);

// The shot a SHOT text asks for: a number from 1 ("+" allowed), else the first name equal to the
// text ignoring ASCII case; otherwise the text of shot_by_ref.
std::expected<std::size_t, std::string> find_shot(std::string_view set_name, std::string_view asked,
                                                  const std::vector<std::string>& shot_names);

// "Mix-minus {name}" with the name of the first listed input (empty when the list is empty or
// that input is gone).
std::string mix_minus_label(const std::vector<std::uint64_t>& ids,
                            const std::vector<InputEntry>& inputs);

// "Mix {k}" with the first k from 1 that no input has as its name (byte for byte).
std::string next_mix_name(const std::vector<std::string>& names);

// "Vertical" when free, else "Vertical {k}" with the first free k from 2.
std::string vertical_mix_name(const std::vector<std::string>& names);

}  // namespace qv::api

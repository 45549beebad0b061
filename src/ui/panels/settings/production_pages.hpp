#pragma once
// The Production Settings "Categories", "DSK / Supers" and "Audio" tabs as plain values: the
// category rows with their input counts, the ticked super slots and the two audio switches.
// Their edits are the input strip's category messages, Command::SuperEnabled and AudioMsg.
// Reads only; GUI thread.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"
#include "qv/common/switcher.hpp"

namespace qv::records {
struct ProductionSettings;
}
namespace qv::ui {
struct InputEntry;
struct InputsState;
}  // namespace qv::ui

namespace qv::ui::production_pages {

struct CategoryRow {
  std::string name;
  std::string count;  // "0 inputs", "1 input", "2 inputs"
  bool operator==(const CategoryRow&) const = default;
};
std::vector<CategoryRow> categories_page(const InputsState& panel,
                                         const std::vector<InputEntry>& inputs);
std::string input_count(std::size_t n);

struct SupersPage {
  std::array<bool, common::super_count> ticked{};
  std::string help;  // the fixed help and how many are ticked
  bool operator==(const SupersPage&) const = default;
};
SupersPage supers_page(const common::SwitcherState& engine);

struct AudioPage {
  bool follow_video = true;
  bool ftb_audio = true;
  bool operator==(const AudioPage&) const = default;
};
AudioPage audio_page(const records::ProductionSettings& show);

// What each control sends.
Message rename_category(std::size_t index, std::string name);
Message remove_category(std::size_t index);
Message add_category();
Message super_enabled(std::size_t slot, bool on);  // slot 0 is "Super 1"
Message follow_video(bool on);
Message ftb_audio(bool on);

inline constexpr std::string_view kCategoriesHelp =
    "Tabs over the input strip. Give an input a category in its \u2699 settings.";
inline constexpr std::string_view kSupersHelp =
    "The supers this production uses: each one ticked gets a row on the switcher. Turning one off "
    "takes it off air.";
inline constexpr std::string_view kFollowVideoHelp =
    "On: inputs marked AFV are heard only while they're on air, fading with the picture. Off: "
    "every input is heard at its fader, whatever's on air (AFV settings are kept for when it's on "
    "again).";
inline constexpr std::string_view kFtbAudioHelp =
    "On: fade to black takes the sound of inputs on AFV down with the picture (microphones not on "
    "AFV stay up). Off: FTB fades the picture only.";
inline constexpr std::string_view kBusesHelp =
    "Buses and mix-minuses, and which inputs go to each, are in the AUDIO tab's Bus setup.";

}  // namespace qv::ui::production_pages

#pragma once
// Defaults and small helpers the App, the production reader and the views share.

#include <string>
#include <string_view>
#include <vector>

#include "qv/records/take.hpp"

namespace qv::ui {

// "Cameras", "Outside Sources", "Players", "Replays", "CG".
std::vector<std::string> default_categories();

// Keeps a production's take buttons to six slots: buttons past the sixth fill empty slots in
// order, or are dropped.
std::vector<records::TakeButton> fit_to_six(std::vector<records::TakeButton> buttons);

// A display name made safe as a file or folder name; "input" when nothing is left.
std::string file_safe_name(std::string_view text);

// Error texts of the picture readers.
std::string not_a_png(std::string_view error);
std::string not_an_svg(std::string_view error);

}  // namespace qv::ui

#pragma once
// The indicator lights' messages: the Production Settings "Indicators" page's edits and the
// clicks on Manual lights in the Production panel.

#include <cstddef>
#include <string>
#include <variant>

#include "qv/records/settings.hpp"

namespace qv::ui::lights_msg {
struct Add {};
struct Remove {
  std::size_t index = 0;
};
struct Rename {
  std::string text;
  std::size_t index = 0;
};
struct SetColour {
  std::size_t index = 0;
  records::LightColour colour = records::LightColour::Red;
};
struct SetSource {
  std::size_t index = 0;
  records::LightSource source = records::LightSource::Manual;
};
struct Toggle {
  std::size_t index = 0;
};
}  // namespace qv::ui::lights_msg

namespace qv::ui {
using LightsMsg = std::variant<lights_msg::Add, lights_msg::Remove, lights_msg::Rename,
                               lights_msg::SetColour, lights_msg::SetSource, lights_msg::Toggle>;
}  // namespace qv::ui

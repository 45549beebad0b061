#pragma once
// The PROMPTER tab's. A Message carries one of these in `msg::PrompterMessage`.

#include <variant>

#include "panels/prompter/prompter_msg.hpp"

namespace qv::ui {

namespace msg {

// The PROMPTER tab.
struct Prompter {
  PrompterMsg msg;
};

using PrompterMessage = std::variant<Prompter>;

}  // namespace msg

}  // namespace qv::ui

#pragma once
// The command words that ask for a control API action ("OUTPUT START", "FADE", "TRIGGER OFF"),
// to name a case in a test's trace.

#include <iterator>
#include <string>
#include <variant>

#include "qv/api/command.hpp"

namespace qv::ui::test {

inline std::string command_words(const api::GuiAction& action) {
  static constexpr const char* words[] = {
      "NEW",         "OPEN",          "SAVE",         "OUTPUT",      "OUTPUT START",
      "OUTPUT STOP", "OUTPUT REMOVE", "OUTPUT ROUTE", "OUTPUT AUTO", "MULTIVIEW REMOVE",
      "BUS REMOVE",  "OUTPUT AUDIO",  "BUTTON",       "FADE",        "MORPH",
      "SCRIPT RUN",  "SCRIPT STOP",   "TRIGGER FIRE", "TRIGGER",     "REPLAY",
      "DELAY DUMP",  "DELAY CANCEL",  "DELAY",        "DELAY COVER", "ONAIR",
      "RECORD",      "CLOCK",         "LIGHT",        "PFL",         "PROMPT",
      "PROMPT LOAD", "CONTROL"};
  static_assert(std::size(words) == std::variant_size_v<api::GuiAction>);
  if (const auto* t = std::get_if<api::app_request::EnableTrigger>(&action))
    return t->on ? "TRIGGER ON" : "TRIGGER OFF";
  if (const auto* d = std::get_if<api::app_request::Delay>(&action))
    return d->on ? "DELAY ON" : "DELAY OFF";
  return words[action.index()];
}

}  // namespace qv::ui::test

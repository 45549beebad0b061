#pragma once
// The Graphic page's data messages: an HTML template's placeholders (template_ui::update) and an
// OGraf graphic's field values and actions (ograf_ui::update). GUI thread.

#include <cstdint>
#include <string>
#include <variant>

#include "qv/common/json/value.hpp"

namespace qv::ui {

namespace template_msg {
struct SetValue {
  std::uint64_t input = 0;
  std::size_t index = 0;
  std::string text;
  bool operator==(const SetValue&) const = default;
};
// Only a placeholder added by hand takes a new key.
struct SetKey {
  std::uint64_t input = 0;
  std::size_t index = 0;
  std::string text;
  bool operator==(const SetKey&) const = default;
};
struct Add {
  std::uint64_t input = 0;
  bool operator==(const Add&) const = default;
};
struct Remove {
  std::uint64_t input = 0;
  std::size_t index = 0;
  bool operator==(const Remove&) const = default;
};
struct Send {
  std::uint64_t input = 0;
  bool operator==(const Send&) const = default;
};
}  // namespace template_msg

using TemplateMsg = std::variant<template_msg::SetValue, template_msg::SetKey, template_msg::Add,
                                 template_msg::Remove, template_msg::Send>;

namespace graphic_msg {
struct SetValue {
  std::uint64_t input = 0;
  std::string field;
  json::Value value;
  bool operator==(const SetValue&) const = default;
};
struct Send {
  std::uint64_t input = 0;
  bool operator==(const Send&) const = default;
};
struct Custom {
  std::uint64_t input = 0;
  std::string action;
  bool operator==(const Custom&) const = default;
};
}  // namespace graphic_msg

using GraphicMsg = std::variant<graphic_msg::SetValue, graphic_msg::Send, graphic_msg::Custom>;

}  // namespace qv::ui

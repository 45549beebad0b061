#pragma once
// The Graphic page's data messages: an HTML template's placeholders (template_ui::update) and an
// OGraf graphic's field values and actions (ograf_ui::update). GUI thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "qv/common/json/value.hpp"

namespace qv::sources::ograf {
struct GraphicInfo;
}

namespace qv::ui {

struct TemplateInfo;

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
// A template page read off the GUI thread, for the input that had `spec` when the read began;
// `missing`: the page was not there.
struct Read {
  std::uint64_t input = 0;
  std::string spec;
  std::string page;
  bool missing = false;
  std::shared_ptr<std::expected<TemplateInfo, std::string>> info;
  bool operator==(const Read&) const = default;
};
}  // namespace template_msg

using TemplateMsg = std::variant<template_msg::SetValue, template_msg::SetKey, template_msg::Add,
                                 template_msg::Remove, template_msg::Send, template_msg::Read>;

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
// An OGraf manifest checked off the GUI thread, for the input that had `spec` when it began.
struct Checked {
  std::uint64_t input = 0;
  std::string spec;
  std::string path;
  std::shared_ptr<std::expected<sources::ograf::GraphicInfo, std::string>> graphic;
  bool operator==(const Checked&) const = default;
};
}  // namespace graphic_msg

using GraphicMsg = std::variant<graphic_msg::SetValue, graphic_msg::Send, graphic_msg::Custom,
                                graphic_msg::Checked>;

}  // namespace qv::ui

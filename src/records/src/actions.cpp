/*
 * Parses the actions document into one catalogue shared for the whole run, and fills an action's
 * command template with chosen values. catalogue() reads the text on its first call and returns
 * the same object afterwards, using the Record tables below to match JSON fields to members.
 * fill_template() works on plain text and needs no catalogue.
 */
#include "qv/records/actions.hpp"

#include <cstdlib>
#include <mutex>

#include "qv/common/json/table_codec.hpp"
#include "qv/platform/log.hpp"

namespace qv::records {

namespace detail {
std::string_view actions_document();
}

std::string_view actions_text() { return detail::actions_document(); }

// Splits at the first ": " only, so "Audio: Mute: all" gives "Audio" and "Mute: all". The label
// points into name, so it is valid only while this action lives unchanged.
std::pair<std::string_view, std::string_view> JsonAction::group_and_label() const {
  const std::string_view n = name;
  const auto at = n.find(": ");
  if (at == std::string_view::npos) return {"Other", n};
  return {n.substr(0, at), n.substr(at + 2)};
}

const JsonActions& catalogue() {
  static std::once_flag once;
  static JsonActions actions;
  // Threads that arrive during the first parse wait here, so none sees a half-filled catalogue.
  std::call_once(once, [] {
    auto read = json::from_text<JsonActions>(actions_text());
    if (!read) {
      log::target("qv_records::actions")
          ->critical("{} does not read: {}", actions_path, read.error().text());
      // abort() runs no destructors or exit handlers, so the message has to be flushed first.
      log::flush();
      std::abort();
    }
    actions = std::move(*read);
  });
  return actions;
}

std::string fill_template(std::string_view cmd,
                          const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out(cmd);
  for (const auto& [id, value] : values) {
    const std::string key = "{" + id + "}";
    // The search resumes after the inserted value, so a value that contains its own key, such as
    // "{n}" for n, cannot loop for ever.
    for (std::size_t at = 0; (at = out.find(key, at)) != std::string::npos; at += value.size())
      out.replace(at, key.size(), value);
  }
  return out;
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Record<records::JsonOpt> {
  using O = records::JsonOpt;
  static constexpr std::string_view name = "JsonOpt";
  static constexpr FieldInfo fields[] = {
      field<&O::type>("type"),
      field<&O::id>("id"),
      field<&O::label>("label"),
      field<&O::default_>("default").defaulted(),
      field<&O::choices>("choices").defaulted(),
  };
};

template <>
struct Record<records::JsonAction> {
  using A = records::JsonAction;
  static constexpr std::string_view name = "JsonAction";
  static constexpr FieldInfo fields[] = {
      field<&A::id>("id"),
      field<&A::name>("name"),
      field<&A::cmd>("cmd"),
      field<&A::options>("options").defaulted(),
  };
};

template <>
struct Record<records::JsonActions> {
  static constexpr std::string_view name = "JsonActions";
  static constexpr FieldInfo fields[] = {
      field<&records::JsonActions::actions>("actions"),
  };
};

template struct TableCodec<records::JsonOpt>;
template struct TableCodec<records::JsonAction>;
template struct TableCodec<records::JsonActions>;

}  // namespace qv::json

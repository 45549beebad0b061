/*
 * Reads the notices document, a list of components and a list of texts, and keeps one parsed copy
 * of the embedded one for the whole process. Components point to their text by index, and text_of
 * resolves that index. The tables at the end supply the codec that read_notices relies on.
 */
#include "qv/records/notices.hpp"

#include <cstdlib>
#include <mutex>

#include "qv/common/json/table_codec.hpp"
#include "qv/platform/log.hpp"

namespace qv::records {

namespace detail {
std::string_view notices_document();
}

// The index comes from the document, so it is checked here and not at reading. With three texts,
// index 2 gives the last one and index 3 gives nullopt.
std::optional<std::string_view> Notices::text_of(const Component& c) const {
  if (c.text >= texts.size()) return std::nullopt;
  return texts[c.text];
}

std::expected<Notices, json::JsonError> read_notices(std::string_view text) {
  return json::from_text<Notices>(text);
}

std::string_view embedded_notices_text() { return detail::notices_document(); }

// Parsing happens on the first call; threads that arrive meanwhile wait in call_once. Afterwards
// the object is not written again, so the returned reference can be read without a lock.
const Notices& embedded_notices() {
  static std::once_flag once;
  static Notices notices;
  std::call_once(once, [] {
    auto read = read_notices(embedded_notices_text());
    if (!read) {
      log::target("qv_records::notices")->critical("embedded notices: {}", read.error().text());
      // The log is flushed first because abort skips normal shutdown, and the message could be
      // lost with it.
      log::flush();
      std::abort();
    }
    notices = std::move(*read);
  });
  return notices;
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Record<records::Component> {
  using C = records::Component;
  static constexpr std::string_view name = "Component";
  static constexpr FieldInfo fields[] = {
      field<&C::name>("name"), field<&C::version>("version"), field<&C::license>("license"),
      field<&C::url>("url"),   field<&C::kind>("kind"),       field<&C::text>("text"),
  };
};

template <>
struct Record<records::Notices> {
  static constexpr std::string_view name = "Notices";
  static constexpr FieldInfo fields[] = {
      field<&records::Notices::components>("components"),
      field<&records::Notices::texts>("texts"),
  };
};

template struct TableCodec<records::Component>;
template struct TableCodec<records::Notices>;

}  // namespace qv::json

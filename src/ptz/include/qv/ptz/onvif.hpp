#pragma once
// An ONVIF camera over SOAP 1.2 in plain HTTP, signed with a WS-Security UsernameToken (password
// digest). The session learns what it needs before its first command and again after any failed
// one: the camera's clock, its service addresses and a media profile. Presets live on the camera
// under the names "QV <n>".
//
// Used by one thread at a time (the camera's worker); every request blocks it for at most 3 s.
// The password goes out only inside the digest and is never part of an error text.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/ptz/command.hpp"

namespace qv::ptz {

class OnvifSession {
 public:
  // Makes no traffic and cannot fail.
  OnvifSession(std::string host, std::uint16_t port, std::string user, std::string password);
  ~OnvifSession();
  OnvifSession(OnvifSession&&) noexcept;
  OnvifSession& operator=(OnvifSession&&) noexcept;

  std::expected<void, std::string> execute(const Command& command);

  // Whether the set-up has been done (a profile token is held).
  bool ready() const;
  std::optional<std::int64_t> clock_offset() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What the session reads of replies, without a full XML parser.
namespace onvif_xml {
struct Element {
  std::string tag;  // the start tag's text: name and attributes
  std::string content;
};
// The content of the first element of that local name (prefix ignored).
std::optional<std::string> first(std::string_view xml, std::string_view local);
// Every element of that local name in document order, nested ones included.
std::vector<Element> all(std::string_view xml, std::string_view local);
// The value of ` token="…"` in a start tag.
std::optional<std::string> token_attribute(std::string_view tag);
// &, <, > and " escaped; apostrophes kept.
std::string escape(std::string_view text);
// The five XML entities decoded (so a token read from a reply is not escaped twice).
std::string unescape(std::string_view text);
// An address the camera reports, kept only as an http:// URL on the camera's own host: its
// host and port are replaced by `host` and the reported port (80 when it gives none).
std::optional<std::string> service_address(std::string_view reported, std::string_view host);
}  // namespace onvif_xml

}  // namespace qv::ptz

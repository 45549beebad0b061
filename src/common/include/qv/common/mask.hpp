#pragma once
// Masking the secrets that addresses carry, for everything that shows an address: labels, log
// lines, error texts and the redacted copies that the control API publishes. One set of rules
// for inputs, outputs and command lines.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

namespace qv::common {

// What stands in place of a secret.
inline constexpr std::string_view masked = "\u2022\u2022\u2022\u2022";

// An address with its secrets masked:
// - the password of a user part (scheme://user:••••@host);
// - the value of each query item named token, key, password, pass, secret, passphrase, auth,
//   access_token or streamkey (any capitals; an empty value too);
// - a non-empty "#fragment" (a WHIP/WHEP bearer token);
// - the stream key of an rtmp:// or rtmps:// address (what follows the last "/" of its path, a
//   query with it) when it has five characters or more, shown as "••••" and its last two.
// Already masked parts stay as they are, so masking twice changes nothing.
std::string mask_url(std::string_view url);

// Every address inside a text (a command line, a framework's error message) masked as
// mask_url does. An address is a word (cut at white space and double quotes) that holds "://",
// or that starts with a scheme and a colon and holds "?" or "#" ("whip:8190?token=…").
std::string mask_urls_in(std::string_view text);

}  // namespace qv::common

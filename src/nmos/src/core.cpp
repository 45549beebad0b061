// Ids, time stamps, the runtime's workers and the host's snapshot.
#include <fmt/format.h>
#include <openssl/sha.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "qv/common/text.hpp"
#include "qv/platform/random.hpp"
#include "qv/platform/thread.hpp"
#include "state.hpp"

namespace qv::nmos {

// Holds the small helpers of the node. Ids pass between sixteen raw bytes and lowercase dashed
// text, derived from a name or made at random; times become "seconds:nanoseconds" text. The
// Runtime keeps two threads running one io_context until it is stopped, which its destructor does
// too. The other helpers turn bad input or a throwing host into a replacement value or an empty
// optional rather than an exception.
std::string uuid_text(const Uuid& id) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which groups the digits 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[id[i] >> 4];
    out += hex[id[i] & 15];
  }
  return out;
}

namespace {
std::optional<Uuid> from_hex(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  Uuid id{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = common::hex_digit(digits[2 * i]), lo = common::hex_digit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For the digits "a7", 10 << 4 | 7 gives 167.
    id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}
}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() == 32) return from_hex(text);
  // Braces add 2 to the 36 characters and the "urn:uuid:" prefix adds 9, hence 38 and 45. Both
  // forms shrink to the dashed one checked below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, 36);
  else if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:")
    text = text.substr(9);
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails both on a missing dash and on one in a wrong place.
    if (dash != (text[i] == '-')) return std::nullopt;
    if (!dash) digits += text[i];
  }
  return from_hex(digits);
}

Uuid uuid_v5(const Uuid& ns, std::string_view name) {
  std::string input(reinterpret_cast<const char*>(ns.data()), ns.size());
  input.append(name);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  Uuid id{};
  std::copy(digest, digest + 16, id.begin());
  // The high four bits of byte 6 carry the version, 5 here, and the top two bits of byte 8 the
  // variant: a digest byte 0xc3 at index 6 becomes 0x53.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x50);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

std::string new_node_id() {
  Uuid id{};
  platform::secure_random(id);
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  return uuid_text(id);
}

std::string tai_text(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
  // A clock before 1970 counts as the epoch itself.
  if (unix_seconds < 0) unix_seconds = 0, nanoseconds = 0;
  // Adds a fixed 37 seconds, and the nanoseconds are not padded: (100, 5) gives "137:5".
  return fmt::format("{}:{}", static_cast<std::uint64_t>(unix_seconds) + 37, nanoseconds);
}

std::string tai_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Division truncates towards zero, so half a second before 1970 would leave a negative remainder
  // that the cast turns into a huge number.
  if (ns < 0) return tai_text(-1, 0);
  return tai_text(ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000));
}

std::string dump(const Json& value) {
  // Invalid UTF-8 is replaced, where the library's default would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string bind_address(std::string_view listen) {
  std::string text(listen);
  // The variable wins whenever it is set, even to an empty string, which doesn't parse and so ends
  // as 0.0.0.0. Host names aren't resolved either.
  if (const char* env = std::getenv("QV_NMOS_BIND")) text = env;
  text = std::string(common::trim(text));
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(text, ec);
  return ec ? "0.0.0.0" : address.to_string();
}

Runtime::Runtime() {
  // Without the guard, run() would return as soon as there was no work, and the workers would end.
  guard_.emplace(io_.get_executor());
  for (int i = 0; i < 2; ++i)
    workers_.emplace_back([this] {
      platform::name_this_thread("qv-nmos");
      io_.run();
    });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (!t.joinable()) continue;
    // A handler may stop the runtime from a worker, and a thread can't join itself.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  workers_.clear();
  // Handlers of cancelled work still hold what they captured: run them so they let go.
  io_.restart();
  // poll() returns at once on a stopped context, hence the restart before it. The ready handlers
  // run on the calling thread.
  io_.poll();
}

std::optional<NodeSnapshot> try_snapshot(NodeState& state) {
  try {
    return state.host->snapshot();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qv::nmos

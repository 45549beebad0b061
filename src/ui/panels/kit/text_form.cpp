/*
 * Turns addresses, output kinds and frame rates into text. output_kind visits the variant and
 * formats the fields of the alternative it holds, sending the SRT, RTMP and WHIP addresses through
 * masked_address first. masked_address relies on records::split_address to name the secrets and
 * rebuilds the text around them. Nothing is kept between calls.
 */
#include "panels/kit/text_form.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qv/records/production.hpp"

namespace qv::ui {

namespace text_form {

std::string masked_address(std::string_view address) {
  // Each secret is found in text order and its characters shown as the mask.
  const auto split = records::split_address(address);
  std::string out;
  std::size_t a = 0;
  for (const auto& secret : split.secrets) {
    // An empty value would be found at once at position a and add a mask that stands for no
    // characters.
    if (secret.value.empty()) continue;
    // The search starts after the previous match, so the copied pieces never overlap and two equal
    // secrets are matched at two places.
    const auto at = address.find(secret.value, a);
    if (at == std::string_view::npos) continue;
    out.append(address.substr(a, at - a));
    out += "••••";
    a = at + secret.value.size();
  }
  // Copies what follows the last match. With no match a is still 0 and the whole address is
  // returned; with a at the very end substr gives an empty tail.
  out.append(address.substr(a));
  return out;
}

std::string output_kind(const records::OutputKind& kind) {
  namespace k = records::output_kind;
  const auto opt = [](const std::optional<std::string>& v) {
    return v ? fmt::format("Some({:?})", *v) : std::string("None");
  };
  // The lambda is compiled once per alternative and keeps only the matching branch. A new output
  // kind needs its own branch, or the lambda would end without returning a string.
  return std::visit(
      [&]<class K>(const K& v) -> std::string {
        if constexpr (std::is_same_v<K, k::Ndi>) return fmt::format("Ndi {{ name: {:?} }}", v.name);
        if constexpr (std::is_same_v<K, k::Srt>)
          return fmt::format("Srt {{ uri: {:?} }}", masked_address(v.uri));
        if constexpr (std::is_same_v<K, k::Rtmp>)
          return fmt::format("Rtmp {{ url: {:?} }}", masked_address(v.url));
        if constexpr (std::is_same_v<K, k::Record>)
          return fmt::format("Record {{ path: {:?} }}", v.path.string());
        if constexpr (std::is_same_v<K, k::DeckLink>)
          return fmt::format("DeckLink {{ device: {} }}", v.device);
        if constexpr (std::is_same_v<K, k::Omt>) return fmt::format("Omt {{ name: {:?} }}", v.name);
        if constexpr (std::is_same_v<K, k::Screen>)
          return fmt::format("Screen {{ monitor: {} }}", opt(v.monitor));
        if constexpr (std::is_same_v<K, k::Whep>)
          return fmt::format("Whep {{ port: {}, host: {} }}", v.port, opt(v.host));
        if constexpr (std::is_same_v<K, k::VirtualCam>)
          return fmt::format("VirtualCam {{ device: {:?}, mic: {} }}", v.device, v.mic);
        // Only the presence of a token is shown; its text never enters the output.
        if constexpr (std::is_same_v<K, k::Whip>)
          return fmt::format("Whip {{ url: {:?}, token: {} }}", masked_address(v.url),
                             v.token ? "Some(\"••••\")" : "None");
        if constexpr (std::is_same_v<K, k::St2110>)
          return fmt::format("St2110 {{ video: {:?}, audio: {}, iface: {} }}", v.video,
                             opt(v.audio), opt(v.iface));
      },
      kind);
}

// The two numbers are printed as held, without reducing them: 30000 over 1001 gives "FrameRate {
// num: 30000, den: 1001 }".
std::string frame_rate(const common::FrameRate& rate) {
  return fmt::format("FrameRate {{ num: {}, den: {} }}", rate.num, rate.den);
}

}  // namespace text_form

}  // namespace qv::ui

// Any bytes as a command line: the parser answers with a command, nothing to do, or an error
// text; it never crashes or hangs, refuses every line break, and answers the same line the same
// way twice. The line builder and the secret mask take the same bytes too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qv/api/text.hpp"

namespace {

using namespace qv::api;

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

ParseContext make_context() {
  ParseContext ctx;
  const char* names[] = {"Camera 1", "2", "Black", "Mix 1", "Composite 1", "\"quoted\"", "#3", ""};
  std::uint64_t id = 100;
  for (const char* name : names) {
    ++id;
    ctx.inputs.push_back(InputEntry{
        id, "ID" + std::to_string(id), name, id == 103 ? "delay:program" : "v4l2:/dev/video0", {}});
  }
  qv::common::ChromaKey key;
  key.mode = qv::common::KeyMode::LumaDark;
  ctx.inputs[0].chroma = key;
  ctx.switcher.preview = qv::common::bus_source::Input{101};
  ctx.switcher.supers[0].chroma = key;
  ctx.strip_mutes[101] = true;
  ctx.strip_chains[102] = qv::common::Dsp{};
  ctx.bus_names = {"Aux 1", "Stream"};
  ctx.fps = 29.97;
  return ctx;
}

void check(std::string_view line, const ParseContext& ctx) {
  auto first = text::parse_command(line, ctx);
  if (first) {
    if (*first) {
      const Role role = (*first)->required_role();
      if (role != Role::Viewer && role != Role::Operator && role != Role::Admin)
        fail("a command without a role", line);
      if ((*first)->family() == nullptr) fail("a command without a family", line);
    }
    if (line.find_first_of("\r\n") != std::string_view::npos)
      fail("a line with a line break was accepted", line);
  } else {
    if (first.error().empty()) fail("an empty error text", line);
    if (first.error().find_first_of("\r\n") != std::string::npos)
      fail("an error text with a line break", line);
  }
  auto second = text::parse_command(line, ctx);
  if (first.has_value() != second.has_value() || (first && *first != *second) ||
      (!first && first.error() != second.error()))
    fail("the same line parsed two ways", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ParseContext ctx = make_context();
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  check(line, ctx);
  const auto words = text::path_words(line);
  check(text::words_to_line(line, words), ctx);
  (void)text::mask_secrets(line);
  return 0;
}

/*
 * Turns the argument list into boot settings and port warnings, finds the default graphics, and
 * holds a restart's arguments until they are collected. parse_command_line walks the list once,
 * handling options and setting other words aside; only then does it sort those words and decide
 * whether default_inputs is needed. Control API options are applied to the settings and also
 * copied raw. RestartRequest stands apart from the parsing: what set stores, take hands out once.
 */
#include "core/args.hpp"

#include <boost/asio/ip/address.hpp>
#include <system_error>

#include "panels/window/notices.hpp"

namespace qv::ui {

std::optional<std::filesystem::path> templates_dir(const std::filesystem::path& exe_dir) {
  return misc_ui::templates_dir_from(exe_dir);
}

std::vector<std::string> default_inputs(const std::optional<std::filesystem::path>& templates) {
  std::vector<std::string> inputs{"syn:bars", "syn:nv12:50"};
  if (!templates) return inputs;
  auto add = [&](const char* prefix, const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable file from throwing; it is simply left
    // out of the list.
    if (!std::filesystem::is_regular_file(file, ec)) return;
    auto canonical = std::filesystem::canonical(file, ec);
    if (!ec) inputs.push_back(prefix + canonical.string());
  };
  for (const char* page : {"clock-bug.html", "headline.html", "name-strap.html"})
    add("html:", *templates / page);
  add("ograf:", *templates / "ograf" / "title" / "title.ograf.json");
  return inputs;
}

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test must come first: with a shorter text the unsigned subtraction would wrap and
  // substr would throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

ParsedArgs parse_command_line(const std::vector<std::string>& args,
                              const std::optional<std::filesystem::path>& templates) {
  ParsedArgs out;
  BootArgs& b = out.boot;
  std::vector<std::string> positional;
  bool resume_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--out" || a == "--screen") {
      // An option that ends the list has no value and is dropped.
      if (has_value) (a == "--out" ? b.outs : b.screens).push_back(args[++i]);
    } else if (a == "--no-api") {
      b.api.reset();
      b.api_args.push_back(a);
    } else if (a == "--resume") {
      resume_given = true;
      if (has_value)
        b.resume = args[++i];
      else
        b.resume.reset();
    } else if (a == "--api-bind") {
      b.api_args.push_back(a);
      if (!has_value) continue;
      const std::string& v = args[++i];
      b.api_args.push_back(v);
      boost::system::error_code ec;
      auto addr = boost::asio::ip::make_address(v, ec);
      // An address that does not parse leaves the earlier bind in place, though its text is
      // already in api_args.
      if (!ec && b.api) b.api->bind = addr.to_string();
    } else if (a == "--api-origin") {
      // A web page's origin, besides the console's, that may drive the switcher: the boot reads
      // it from the options as given.
      b.api_args.push_back(a);
      if (!has_value) continue;
      b.api_args.push_back(args[++i]);
    } else if (a == "--http-port" || a == "--osc-port" || a == "--tcp-port") {
      b.api_args.push_back(a);
      std::string v;
      if (has_value) {
        v = args[++i];
        b.api_args.push_back(v);
      }
      auto port = parse_port(v);
      if (!port) out.warnings.push_back({a, v});
      // After --no-api there are no settings to change, but the option has still been recorded and
      // its value checked.
      if (!b.api) continue;
      std::uint16_t p = port.value_or(0);
      if (a == "--http-port")
        b.api->http_port = p;
      else if (a == "--osc-port")
        b.api->osc_port = p;
      else
        b.api->tcp_port = p;
    } else {
      positional.push_back(a);
    }
  }
  const bool any_positional = !positional.empty();
  for (auto& p : positional) {
    // Only the first project file becomes the production: with "a.tzlproj b.tzlproj", the second
    // goes to the inputs.
    if (!b.production && ends_with(p, ".tzlproj"))
      b.production = std::move(p);
    else
      b.inputs.push_back(std::move(p));
  }
  // Options alone do not count as content, so "--out X" still gets the built-in inputs. A --resume
  // without a value suppresses them even though b.resume is empty.
  if (!any_positional && !resume_given) {
    b.inputs = default_inputs(templates);
    b.default_inputs = true;
  }
  return out;
}

void RestartRequest::set(std::vector<std::string> args) {
  std::lock_guard lock(mutex_);
  args_ = std::move(args);
}

std::optional<std::vector<std::string>> RestartRequest::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(args_);
  // A moved-from optional still holds a value, so without the reset a second take would return a
  // hollow list instead of none.
  args_.reset();
  return out;
}

}  // namespace qv::ui

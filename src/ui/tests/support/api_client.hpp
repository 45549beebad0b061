#pragma once
// A running switcher driven through its control API: a loopback TCP line client, the inputs'
// states it answers, and programme pictures fetched over HTTP with curl.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/line_client.hpp"

namespace qv::ui::testing {

// The running switcher's TCP control client with the input lookups the tests share.
class ApiLines : public LineClient {
 public:
  using LineClient::LineClient;

  // ADD: the new input's id, or "" with the answer in `error`.
  std::string add(const std::string& spec, std::string* error = nullptr) {
    const auto answer = ask("ADD " + spec);
    auto j = nlohmann::json::parse(answer, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"].is_string()) return j["id"];
    if (error) *error = answer;
    return "";
  }
  // The input of that id in the INPUTS answer; null when it is not there.
  nlohmann::json input(const std::string& id) {
    auto all = nlohmann::json::parse(ask("INPUTS"), nullptr, false);
    if (!all.is_array()) return nullptr;
    for (auto& in : all)
      if (in.value("id", "") == id) return in;
    return nullptr;
  }
  std::string status(const std::string& id) {
    const auto in = input(id);
    return in.is_object() ? in.value("status", "") : "(not listed)";
  }
};

// The programme's picture at 320 pixels wide from the HTTP API (curl), or a null image.
inline QImage programme_picture(std::uint16_t http_port, const std::filesystem::path& file) {
  std::filesystem::remove(file);
  const auto command = fmt::format(
      "curl -s -f --max-time 20 -o '{}' 'http://127.0.0.1:{}/api/snapshot/program?w=320'",
      file.string(), http_port);
  if (std::system(command.c_str()) != 0) return {};
  return QImage(QString::fromStdString(file.string()));
}

// Whether most of the picture's centre third is near the colour (JPEG leaves some error).
inline bool centre_is(const QImage& img, QColor want, int tolerance = 40) {
  if (img.isNull()) return false;
  int near = 0, total = 0;
  for (int y = img.height() / 3; y < 2 * img.height() / 3; y += 4)
    for (int x = img.width() / 3; x < 2 * img.width() / 3; x += 4) {
      const QColor c = img.pixelColor(x, y);
      ++total;
      if (std::abs(c.red() - want.red()) <= tolerance &&
          std::abs(c.green() - want.green()) <= tolerance &&
          std::abs(c.blue() - want.blue()) <= tolerance)
        ++near;
    }
  return total > 0 && near * 10 >= total * 9;
}

// Whether the picture's corners are black and its centre third holds light that is not: a page
// that draws text on black, with nothing else on the programme.
inline bool text_on_black(const QImage& img) {
  if (img.isNull()) return false;
  const auto dark = [&](int x, int y) {
    const QColor c = img.pixelColor(x, y);
    return std::max({c.red(), c.green(), c.blue()}) < 40;
  };
  const int w = img.width(), h = img.height();
  if (!dark(2, 2) || !dark(w - 3, 2) || !dark(2, h - 3)) return false;
  int lit = 0;
  for (int y = h / 3; y < 2 * h / 3; ++y)
    for (int x = w / 4; x < 3 * w / 4; ++x)
      if (std::max({img.pixelColor(x, y).red(), img.pixelColor(x, y).green(),
                    img.pixelColor(x, y).blue()}) > 60)
        ++lit;
  return lit >= 10;
}

// An input to add through the API and what the programme shows once it is cut to it.
struct ProgrammeCase {
  std::string what;
  std::string spec;
  std::function<bool(const QImage&)> shows;
};

// Each case in turn: ADD, LIVE in INPUTS, PROGRAM, then programme pictures until one shows it;
// the last picture of each is kept as `shots`-<what>.png. `log` gives the program's log for the
// failure messages.
inline void expect_live_on_programme(ApiLines& api, std::uint16_t http_port,
                                     const std::filesystem::path& dir,
                                     const std::filesystem::path& shots,
                                     const std::vector<ProgrammeCase>& cases,
                                     const std::function<std::string()>& log) {
  using namespace std::chrono_literals;
  const auto wait_for = [](auto&& pred, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return pred();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + ": " + c.spec);
    std::string error;
    const auto id = api.add(c.spec, &error);
    ASSERT_FALSE(id.empty()) << error << "\n" << log();
    std::string status;
    EXPECT_TRUE(wait_for([&] { return (status = api.status(id)) == "LIVE"; }, 90s))
        << "status " << status << "\n"
        << log();
    const auto number = api.input(id).value("number", 0);
    ASSERT_GT(number, 0);
    EXPECT_EQ(api.ask(fmt::format("PROGRAM {}", number)), "OK");
    QImage last;
    const auto file = dir / "programme.jpg";
    EXPECT_TRUE(wait_for(
        [&] {
          last = programme_picture(http_port, file);
          return c.shows(last);
        },
        60s))
        << "the last programme picture: " << file << "\n"
        << log();
    if (!last.isNull()) {
      std::filesystem::create_directories(shots.parent_path());
      last.save(QString::fromStdString(shots.string() + "-" + c.what + ".png"));
    }
  }
}

}  // namespace qv::ui::testing

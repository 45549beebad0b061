// The refresh's prompter steps: what prompter pages report, and what they are sent.
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "panels/inputs/input_lists.hpp"
#include "panels/prompter/prompter_state.hpp"
#include "panels/prompter/prompter_ui.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/records/settings.hpp"

namespace qv::ui {

namespace {

// A leading plus is stripped because from_chars takes none. The whole word must be digits: "+3"
// gives 3, while "", "3a" and "-1" give none, and so does a number too large for 64 bits.
std::optional<std::uint64_t> section_number(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc{} || p != word.data() + word.size()) return std::nullopt;
  return v;
}

// Prefers the context's clock and falls back to the system's. It must count on the same scale as
// `run.updated_ms`, since the two are subtracted.
std::uint64_t wall_ms(const PanelContext& ctx) {
  if (ctx.unix_ms) return ctx.unix_ms();
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

template <typename T>
std::string compact(const T& v) {
  return qv::json::to_compact_text(v).value_or("null");
}

}  // namespace

void prompter_ui::messages_step(PrompterState& prompter, const PanelContext& ctx) {
  if (!ctx.services.pages) return;
  auto messages = ctx.services.pages->take();
  if (messages.empty()) return;
  // Only prompter pages move the prompter; any other page's messages are dropped.
  std::set<std::uint64_t> prompters;
  for (const auto& p : prompter_ui::prompter_inputs(ctx.inputs)) prompters.insert(p->id());
  // A script with no sections still counts as one, which keeps `last` from wrapping below zero.
  const auto count =
      std::max<std::size_t>(common::PrompterSettings::sections(ctx.show.prompter.script).size(), 1);
  const std::uint64_t last = count - 1;
  auto& run = prompter.run;
  for (const auto& m : messages) {
    if (!prompters.contains(m.input)) continue;
    std::istringstream words(m.text);
    std::string head, verb, number;
    if (!(words >> head >> verb >> number) || head != "prompter") continue;
    auto n = section_number(number);
    if (!n) continue;
    if (verb == "reading") {
      // A page may still report on a longer script it was sent earlier, so the number is held to
      // the last section of the present one.
      prompter.reading = std::min(*n, last);
    } else if (verb == "ended") {
      const auto now = wall_ms(ctx);
      // `offset` is where the run stood at `updated_ms`, so the time since then is added at the
      // present speed: offset 100 at 120 px/s, 2000 ms later, is 340. With no time recorded the
      // offset stands as it is.
      const double offset =
          run.updated_ms != 0
              ? run.offset + double(std::int64_t(now - run.updated_ms)) * run.speed / 1000.0
              : run.offset;
      // An end counts only while the prompter rolls forwards and hasn't already passed that
      // section, so a late or second report can't pull it back.
      if (!(run.speed > 0.0) || run.section > *n) continue;
      const auto next = *n + 1;
      // After the last section the run freezes where it has got to, rather than jumping.
      if (next >= count) {
        run.offset = offset;
        run.speed = 0.0;
        run.updated_ms = now;
      } else if (ctx.show.prompter.stop_at_sections) {
        run.section = next;
        run.offset = 0.0;
        run.speed = 0.0;
        run.updated_ms = now;
        prompter.reading = next;
      }
    }
  }
}

void prompter_ui::editor_step(PrompterState& prompter, const records::ProductionSettings& show) {
  const auto& script = show.prompter.script;
  // Typing sets `editor_text` and the script together in `update`, so it returns here and isn't
  // counted as a load. Before the first load `editor_text` is none, which differs from even an
  // empty script.
  if (prompter.editor_text == script) return;
  prompter.editor = script;
  prompter.editor_text = script;
  ++prompter.editor_loads;
}

void prompter_ui::pages_step(PrompterState& prompter, const PanelContext& ctx) {
  const auto pages = prompter_ui::prompter_inputs(ctx.inputs);
  // Only pages that still exist keep their record, so an id that goes away and comes back is sent
  // everything again.
  std::map<std::uint64_t, std::pair<std::string, std::string>> kept;
  for (const auto& p : pages)
    if (auto it = prompter.pages.find(p->id()); it != prompter.pages.end()) kept.insert(*it);
  prompter.pages = std::move(kept);
  if (pages.empty()) return;
  const auto script =
      records::prompter_sections_json(common::PrompterSettings::sections(ctx.show.prompter.script));
  const auto& r = prompter.run;
  // Holds the time of the last change, not the time now, so the text stays the same while the
  // prompter rolls steadily and nothing is sent again on each refresh.
  const auto run = fmt::format(R"({{"at":{},"offset":{},"section":{},"size":{},"speed":{}}})",
                               compact(std::int64_t(r.updated_ms)), compact(r.offset),
                               compact(std::uint64_t(r.section)), compact(ctx.show.prompter.size),
                               compact(r.speed));
  for (const auto& p : pages) {
    // A page seen for the first time gets an empty record here, which matches neither payload, so
    // it is sent the script and then the run.
    auto& sent = prompter.pages[p->id()];
    if (sent.first != script) {
      (void)p->send_control("call setScript " + script);
      sent.first = script;
    }
    if (sent.second != run) {
      (void)p->send_control("call setPrompt " + run);
      sent.second = run;
    }
  }
}

}  // namespace qv::ui

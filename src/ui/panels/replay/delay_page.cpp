
/*
 * Turns the saved delay settings and the replay panel's typed text into plain values for the
 * settings page, and changes neither. The input list is filled only for covers that need an input,
 * and the saved dump lengths pass through dump_texts on their way to the field.
 */
#include "panels/replay/delay_page.hpp"

#include <fmt/format.h>

#include <cmath>

#include "panels/inputs/input_lists.hpp"
#include "panels/replay/delay_ui.hpp"

namespace qv::ui::delay_page {

using records::CoverKind;

std::string explanation(CoverKind kind) {
  switch (kind) {
    case CoverKind::Silent:
      return "The delayed picture carries on; its sound is removed. Covers any length.";
    case CoverKind::Audio:
      return "The delayed picture carries on with another input's sound (e.g. a looping birdsong "
             "clip, off master). Covers any length.";
    case CoverKind::Clip:
      return "Cuts to a clip (it plays from the top each time). A dump covers at most the clip's "
             "length — its most recent part.";
  }
  return {};
}

View view(const records::SavedDelay& settings, const ReplayState& replay,
          const std::vector<InputEntry>& inputs) {
  const auto& s = settings;
  View v;
  v.enabled = s.enabled;
  v.seconds = s.seconds;
  v.cover = s.cover;
  const std::pair<CoverKind, const char*> chips[] = {{CoverKind::Silent, "PICTURE, NO SOUND"},
                                                     {CoverKind::Audio, "PICTURE, OTHER SOUND"},
                                                     {CoverKind::Clip, "A CLIP"}};
  for (const auto& [kind, label] : chips) v.covers.push_back({kind, label, s.cover == kind});
  if (s.cover != CoverKind::Silent) {
    v.input_list = true;
    v.placeholder = s.cover == CoverKind::Audio ? "the sound from…" : "the clip…";
    v.inputs = settings_ui::collect_inputs(inputs);
    // A saved input that no longer exists matches no entry, so chosen stays unset although the
    // settings still hold its id.
    for (std::size_t i = 0; i < v.inputs.size(); ++i)
      if (s.cover_input && v.inputs[i].second == *s.cover_input) v.chosen = i;
  }
  v.explanation = explanation(s.cover);
  // Typed text wins over the saved lengths, so an entry still being edited, such as "5,", isn't
  // rewritten. With no typed text, lengths 5 and 7.5 show as "5, 7.5".
  if (const auto& typed = delay_ui::dumps_text(replay); !typed.empty()) {
    v.dumps_field = typed;
  } else {
    for (const auto& t : settings_ui::dump_texts(s.dumps))
      v.dumps_field += (v.dumps_field.empty() ? "" : ", ") + t;
  }
  v.dump_all = s.dump_all;
  return v;
}

}  // namespace qv::ui::delay_page

namespace qv::ui {

// Compares each length with its truncated value to pick the format: 10 gives "10", 7.26 gives
// "7.3".
std::vector<std::string> settings_ui::dump_texts(std::span<const double> lengths) {
  std::vector<std::string> out;
  out.reserve(lengths.size());
  for (double d : lengths)
    out.push_back(std::trunc(d) == d ? fmt::format("{:.0f}", d) : fmt::format("{:.1f}", d));
  return out;
}

}  // namespace qv::ui

// The REC ALL set-up dialog's model.
#include "panels/outputs/recorder_setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "panels/inputs/input_lists.hpp"
#include "panels/kit/kit.hpp"
#include "panels/outputs/recorder.hpp"
#include "panels/outputs/router.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"

namespace qv::ui::recorder_ui {

namespace {

using Kind = router::SetupItemKind;
using router::SetupChip;
using router::SetupItem;

// Wraps a recorder message in the app's own Message type, so the chips, the folder field and the
// pick lists below can carry it as it is. DONE doesn't go through here: it carries CloseModal
// directly.
Message rec(RecorderMsg m) { return msg::Recorder{std::move(m)}; }

SetupItem line(Kind kind, std::string text) {
  SetupItem i;
  i.kind = kind;
  i.text = std::move(text);
  return i;
}

// An empty label is allowed: the rows of input chips use it, so that they read as a continuation
// of the labelled row above them.
SetupItem chips(std::string label, std::vector<SetupChip> row) {
  SetupItem i;
  i.kind = Kind::Chips;
  i.label = std::move(label);
  i.chips = std::move(row);
  return i;
}

// A value not among the choices joins the list by its own label.
template <typename T>
SetupItem pick(std::string label, std::vector<std::pair<T, std::string>> values, const T& current,
               std::string current_label, std::function<RecorderMsg(const T&)> make) {
  SetupItem i;
  i.kind = Kind::Choice;
  i.label = std::move(label);
  i.width = 160;
  for (std::size_t k = 0; k < values.size(); ++k) {
    i.options.push_back(values[k].second);
    if (values[k].first == current) i.chosen = k;
  }
  // The index is taken before the value is appended, so it points at the new last entry. With the
  // five bitrates below and a setting of 8500, chosen becomes 5 and the list gains "8.5 Mb/s". The
  // label is copied into the options first, because the next line moves it away.
  if (!i.chosen) {
    i.chosen = values.size();
    i.options.push_back(current_label);
    values.emplace_back(current, std::move(current_label));
  }
  // The options and the values are filled in step, so the index the dialog hands back finds its
  // value here. The callback owns its copy of the list because it is called after this function
  // has returned; an index past the end sends Nothing.
  i.on_choice = [values = std::move(values), make = std::move(make)](std::size_t k) -> Message {
    if (k >= values.size()) return msg::Nothing{};
    return rec(make(values[k].first));
  };
  return i;
}

}  // namespace

std::filesystem::path folder_to_open(const OutputsState& panel,
                                     const records::RecorderSettings& settings) {
  // A run's own folder comes first because the settings can be changed during a run and then
  // describe only the next one.
  if (panel.rec_run) return panel.rec_run->dir;
  return settings.folder.value_or(platform::fs::videos_dir());
}

std::string kbps_label(std::uint32_t kbps) {
  // Raising the value to 1000 first makes 0 and 500 both read "1 Mb/s". Whole megabits take the
  // integer branch, as 8000 gives "8 Mb/s", and 8500 falls through to "8.5 Mb/s".
  const std::uint32_t k = std::max<std::uint32_t>(kbps, 1000);
  if (k % 1000 == 0) return fmt::format("{} Mb/s", k / 1000);
  return fmt::format("{:g} Mb/s", k / 1000.0);
}

router::SetupView setup_view(const Reads& r) {
  namespace m = recorder_msg;
  const auto& s = r.settings;
  router::SetupView v;
  v.title = "REC ALL";
  v.items.push_back(
      line(Kind::Help,
           "One press records the programme and each chosen input (with its own sound, before "
           "its fader) as files of their own, all starting on the same frame, into a new folder "
           "for every run."));

  SetupItem folder;
  folder.kind = Kind::Field;
  folder.label = "Folder";
  // Without a chosen folder the text stays empty, so the placeholder can show the default folder.
  folder.text = s.folder ? s.folder->string() : std::string();
  folder.placeholder = platform::fs::videos_dir().string();
  folder.on_text = [](std::string t) { return rec(m::FolderText{std::move(t)}); };
  folder.chips = {{"BROWSE…", false, widgets::AMBER, rec(m::Browse{})}};
  v.items.push_back(std::move(folder));
  const auto root = s.folder.value_or(platform::fs::videos_dir());
  std::string production;
  if (r.production_path) production = std::filesystem::path(*r.production_path).stem().string();
  // The blank time is only a filler: parent_path() cuts off the last path component, where
  // run_folder has to put the date and time for this line to be right. The help text then writes
  // that part as a pattern.
  const auto runs = run_folder(root, production, std::tm{}).parent_path();
  v.items.push_back(
      line(Kind::Help, fmt::format("Each run goes into {}/<date and time>/", runs.string())));

  v.items.push_back(line(Kind::Section, "RECORD"));
  // The chip sends the opposite of the setting it was built from, so the model has to be built
  // anew after each change.
  v.items.push_back(chips(
      "Programme", {{"PROGRAMME", s.programme, widgets::AMBER, rec(m::Programme{!s.programme})}}));
  v.items.push_back(chips(
      "Inputs", {{"ALL INPUTS", s.all_inputs, widgets::AMBER, rec(m::AllInputs{true})},
                 {"CHOSEN INPUTS", !s.all_inputs, widgets::AMBER, rec(m::AllInputs{false})}}));
  if (s.all_inputs) {
    v.items.push_back(line(Kind::Help, "Every input but the profanity delay's own."));
  } else {
    std::vector<SetupChip> row;
    // The number shown is the place among all the inputs, with the delay's own counted though
    // skipped. If the second of three is the delay's, the chips read 1 and 3.
    for (std::size_t k = 0; k < r.inputs.size(); ++k) {
      const auto& e = *r.inputs[k].shared;
      if (is_delay_input(e.spec())) continue;
      const bool chosen = std::ranges::find(s.inputs, e.uid()) != s.inputs.end();
      row.push_back({fmt::format("{} {}", k + 1, e.name()), chosen, widgets::BLUE,
                     rec(m::ToggleInput{e.uid()})});
      // A full row is handed over and an empty one takes its place. Seven inputs give rows of five
      // and two; with exactly five, the check after the loop keeps an empty row from being added.
      if (row.size() == kInputsPerRow) v.items.push_back(chips("", std::exchange(row, {})));
    }
    if (!row.empty()) v.items.push_back(chips("", std::move(row)));
    if (r.inputs.empty()) v.items.push_back(line(Kind::Help, "No inputs yet."));
  }
  // With elapsed left unset, rec_bar takes its idle branch, so the dialog and the REC ALL bar word
  // the count alike: "4 files: programme + 3 inputs".
  router::RecView count;
  count.programme = s.programme;
  count.inputs = inputs_to_record(s, r.inputs).size();
  v.items.push_back(line(Kind::Help, router::rec_bar(count, 0).text));

  v.items.push_back(line(Kind::Section, "FORMAT"));
  using records::Codec;
  std::vector<std::pair<Codec, std::string>> codecs;
  for (auto c : {Codec::H264, Codec::DnxhrHq, Codec::DnxhrSq, Codec::ProRes, Codec::ProResHq})
    codecs.emplace_back(c, std::string(records::display_name(c)));
  v.items.push_back(pick<Codec>("Codec", codecs, s.codec,
                                std::string(records::display_name(s.codec)),
                                [](const Codec& c) { return m::Codec{c}; }));
  v.items.push_back(line(Kind::Help, std::string(router::codec_help(s.codec))));
  if (s.codec == Codec::H264) {
    std::vector<std::pair<std::uint32_t, std::string>> rates;
    for (std::uint32_t k : {4000, 8000, 12000, 25000, 50000}) rates.emplace_back(k, kbps_label(k));
    v.items.push_back(pick<std::uint32_t>("Bitrate", rates, s.kbps, kbps_label(s.kbps),
                                          [](const std::uint32_t& k) { return m::Bitrate{k}; }));
  }
  if (r.running)
    v.items.push_back(line(Kind::Running, "Recording now: changes apply to the next run."));

  SetupItem buttons;
  buttons.kind = Kind::Buttons;
  // DONE has nothing to apply: each control has already sent its own message when it was used.
  buttons.chips.push_back({"DONE", true, widgets::GREEN, msg::CloseModal{}});
  v.items.push_back(std::move(buttons));
  return v;
}

}  // namespace qv::ui::recorder_ui

// Adding, removing, renaming, re-sourcing and moving inputs, and the clip transport.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine_log.hpp"
#include "engine_shared.hpp"
#include "gpu/cpu/staging.hpp"

namespace qv::engine {

namespace {
// Passed to each audio queue made here, whether for a new input or for an input that changes its
// source.
const Duration kAudioQueue = std::chrono::seconds(2);

// An input's frame queue, with the stage on which its producer converts frames when the render
// thread converts on the CPU (it stays idle on the GPU path).
// Its first frames are scaled to the house as the loop's plan will most likely have them, so that
// the input's picture has one size from the start.
std::shared_ptr<common::FrameQueue> input_frames(std::size_t depth, std::uint64_t house) {
  auto frames = common::FrameQueue::create(depth);
  auto stage = std::make_shared<gpu::InputStage>();
  // The house size travels as one 64-bit value, so a single atomic load gets two numbers that
  // belong together: 0x0000078000000438 splits into 1920 (upper half) and 1080 (lower half).
  stage->set_house(static_cast<std::uint32_t>(house >> 32), static_cast<std::uint32_t>(house));
  frames->set_preparer(std::move(stage));
  return frames;
}

std::string no_input(std::uint64_t id) { return fmt::format("no input #{}", id); }

bool shows(const common::BusSource& s, std::uint64_t id) { return common::input_id(s) == id; }

// Takes a removed input off a bus or super: the slot stays and shows black, where a layer list
// drops the whole layer.
void blank_if(common::BusSource& s, std::uint64_t id) {
  if (shows(s, id)) s = common::bus_source::Black{};
}

// Gives the text between the leading white space and the next white space: for " seek 10" b is 1
// and e is 5, so "seek". Empty or blank text gives an empty word, which matches no command.
std::string first_word(const std::string& text) {
  // Unicode white space in the ASCII range and the common wide spaces; the words are ASCII.
  const auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0;
  while (b < text.size() && is_space(static_cast<unsigned char>(text[b]))) ++b;
  std::size_t e = b;
  while (e < text.size() && !is_space(static_cast<unsigned char>(text[e]))) ++e;
  return text.substr(b, e - b);
}
}  // namespace

// The EngineInner is private to engine.cpp; these operations reach it through EngineRef's
// accessors only.
std::vector<InputPtr> LineupView::inputs() const { return shared()->inputs.get(); }

std::expected<std::uint64_t, std::string> LineupView::add_input(
    std::unique_ptr<InputSource> source) {
  auto& sh = *shared();
  auto frames =
      input_frames(config().queue_depth, sh.house_for_stages.load(std::memory_order_relaxed));
  auto audio = common::AudioQueue::create(kAudioQueue);
  // The source starts before an id is taken or anything is listed, so a failed start leaves no
  // strip, record or message behind.
  if (auto r = source->start(frames, audio); !r) return std::unexpected(r.error());
  const auto id = sh.take_id();
  const auto name = source->name();
  if (sh.audio) sh.audio->add_strip(id, name, audio);
  const auto period = grid().rate.frame_duration();
  auto input = std::make_shared<InputShared>(id, source->kind(), name, std::string(),
                                             source->describe(), period);
  input->set_control(source->control());
  input->set_clip(source->clip());
  logger()->info("input added id={} name={} desc={}", id, name, input->info().desc);
  // The shared record joins the lineup before the render thread hears of the input. The runtime
  // sent below points at this same record, so both sides see one name, status and picture.
  sh.inputs.with([&](std::vector<InputPtr>& list) { list.push_back(input); });
  auto rt = std::make_unique<InputRuntime>();
  rt->shared = input;
  rt->source = std::move(source);
  rt->picker.queue = std::move(frames);
  // The picker starts one house frame behind: 20 ms at 50 frames a second.
  rt->picker.delay = period;
  (void)shared()->send(render_msg::AddInput{std::move(rt)});
  return id;
}

// Takes the id out of the lineup first, then out of everything that can refer to it, then out of
// the audio, and tells the render thread last. An unknown id isn't an error: the erasures find
// nothing and the message still goes.
void LineupView::remove_inputs(std::uint64_t id) {
  auto& sh = *shared();
  sh.inputs.with([id](std::vector<InputPtr>& list) {
    std::erase_if(list, [id](const InputPtr& p) { return p->id() == id; });
  });
  sh.canvas_sizes.with([id](auto& m) { m.erase(id); });
  // Besides its own entry, the input may be the partner of others; those keep their entry and lose
  // the link, so none points at an id that is gone.
  sh.verticals.with([id](auto& m) {
    m.erase(id);
    for (auto& [_, v] : m)
      if (v.partner == id) v.partner.reset();
  });
  const auto drop_layers = [id](std::vector<common::CompositeLayer>& list) {
    std::erase_if(list, [id](const common::CompositeLayer& l) { return shows(l.source, id); });
  };
  sh.input_layers.with([&](EngineShared::LayerLists& m) {
    m.erase(id);
    for (auto& [_, list] : m) drop_layers(list);
  });
  {
    // composites is held while virtual_sets and then camera_moves are taken.
    auto composites = sh.composites.lock();
    composites->erase(id);
    sh.virtual_sets.with([id](auto& m) { m.erase(id); });
    sh.camera_moves.with([id](auto& m) { m.erase(id); });
    for (auto& [_, list] : *composites) drop_layers(list);
  }
  {
    auto sub_mixes = sh.sub_mixes.lock();
    // The id may itself be a sub-mix, so its own entry goes before the remaining ones are searched
    // for uses of it.
    std::erase_if(*sub_mixes, [id](const SubMix& m) { return m.id == id; });
    for (auto& m : *sub_mixes) {
      blank_if(m.state.program, id);
      blank_if(m.state.preview, id);
      // Scheduled steps keep their place and turn black, so the schedule's length and order don't
      // change.
      for (auto& [_, source] : m.schedule) blank_if(source, id);
    }
  }
  sh.state.with([id](common::SwitcherState& s) {
    blank_if(s.program, id);
    blank_if(s.preview, id);
    for (auto& k : s.supers) blank_if(k.source, id);
  });
  if (sh.audio) sh.audio->remove_strip(id);
  (void)shared()->send(render_msg::RemoveInput{id});
}

// A read lock is enough, as the list itself doesn't change, just the record it points to. An
// unknown id does nothing.
void LineupView::rename_input(std::uint64_t id, const std::string& name) {
  auto& sh = *shared();
  const auto inputs = sh.inputs.read_lock();
  for (const auto& in : *inputs) {
    if (in->id() != id) continue;
    in->set_name(name);
    if (sh.audio) sh.audio->rename_strip(id, name);
    return;
  }
}

std::expected<void, std::string> LineupView::set_input_source(std::uint64_t id,
                                                              std::unique_ptr<InputSource> source,
                                                              std::string spec) {
  auto& sh = *shared();
  auto input = sh.find_input(id);
  if (!input) return std::unexpected(no_input(id));
  // Composites and sub-mixes are drawn by the render loop and have no producer to swap, so they
  // are refused before the new source is started.
  if (sh.is_composite(id) || sh.is_sub_mix(id))
    return std::unexpected(input->name() + " is built in the switcher: it has no source to change");
  auto frames =
      input_frames(config().queue_depth, sh.house_for_stages.load(std::memory_order_relaxed));
  auto audio = common::AudioQueue::create(kAudioQueue);
  // The new source must be running before anything of the old one is replaced: on failure the
  // input keeps its source, audio and status as they were.
  if (auto r = source->start(frames, audio); !r) return std::unexpected(r.error());
  if (sh.audio) sh.audio->replace_source(id, audio);
  input->set_kind(source->kind());
  input->set_control(source->control());
  input->set_clip(source->clip());
  // The time on record belongs to the old source and would be wrong for the new one.
  input->clear_source_time();
  input->set_spec(std::move(spec));
  // Read now because the source moves into the message below, while the text is needed for both
  // the info and the log.
  const auto desc = source->describe();
  input->update_info([&](InputInfo& info) {
    info.status = InputStatus{};
    info.desc = desc;
    info.video.reset();
  });
  logger()->info("input's source changed id={} name={} desc={}", id, input->name(), desc);
  (void)shared()->send(render_msg::SetSource{id, std::move(source), std::move(frames)});
  return {};
}

void LineupView::reorder_inputs(std::uint64_t id, std::size_t index) {
  auto& sh = *shared();
  const bool found = sh.inputs.with([&](std::vector<InputPtr>& list) {
    auto it =
        std::find_if(list.begin(), list.end(), [id](const InputPtr& p) { return p->id() == id; });
    if (it == list.end()) return false;
    auto rec = std::move(*it);
    list.erase(it);
    // The index counts places after the input has been taken out, and past the end means last.
    // With A, B, C, moving A to 1 gives B, A, C; moving it to 9 is cut to 2 and gives B, C, A.
    const auto at = std::min(index, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(rec));
    return true;
  });
  // With an unknown id the list is unchanged, so the strips and the render thread must not be told
  // to move anything.
  if (!found) return;
  if (sh.audio) sh.audio->take_strip(id, index);
  (void)shared()->send(render_msg::MoveInput{id, index});
}

void LineupView::set_clip_loop(std::uint64_t id, bool on) {
  auto input = shared()->find_input(id);
  if (!input) return;
  input->set_looping(on);
  (void)input->send_control(on ? "loop on" : "loop off");
}

void LineupView::play_clip(std::uint64_t id, bool play_on_take, bool looping) {
  auto& sh = *shared();
  auto input = sh.find_input(id);
  if (!input) return;
  input->set_play_on_take(play_on_take);
  input->set_looping(looping);
  (void)input->send_control(looping ? "loop on" : "loop off");
  const bool on_air = sh.state.read([id](const common::SwitcherState& s) {
    const auto lists = s.on_air_inputs();
    return std::find(lists.first.begin(), lists.first.end(), id) != lists.first.end();
  });
  // Only a clip that waits for its take and isn't on air is cued. One already on air has no take
  // to wait for, so it plays at once, as does any clip without play-on-take.
  if (play_on_take && !on_air) {
    workers::cue(shared(), id);
  } else {
    workers::clip(shared(), id, "play");
  }
}

// Sends a command to the clip and keeps a held clip held. For "seek 10" on a paused clip it notes
// the frame count, sends the seek, waits up to a second for a new frame to show, then pauses
// again. The wait blocks the calling thread.
std::expected<void, std::string> LineupView::clip_command(std::uint64_t id,
                                                          const std::string& text) {
  using namespace std::chrono;
  auto input = shared()->find_input(id);
  if (!input) return std::unexpected(no_input(id));
  if (!input->clip()) return std::unexpected(input->name() + " isn't a clip player");
  const auto word = first_word(text);
  const bool repositions =
      word == "seek" || word == "load" || word == "select" || word == "restart" || word == "inout";
  // Opening another file can take longer than moving within one, so load and select get five
  // seconds.
  auto limit = (word == "load" || word == "select") ? seconds(5) : seconds(1);
  bool hold = input->info().status.kind == InputStatus::Kind::Paused;
  // A clip that isn't paused counts as held too when it waits for a take and isn't in the
  // programme; otherwise a seek would leave it running off air.
  if (!hold && input->play_on_take()) {
    const auto programme = SwitcherView(inner_).tally().first;
    hold = std::find(programme.begin(), programme.end(), id) == programme.end();
  }
  // Read before the command goes out: a frame arriving right after it would otherwise be counted
  // in the starting value and the wait would run to its limit.
  const auto frames = input->frames();
  if (auto r = input->send_control(text); !r) return r;
  if (word == "inout") {
    if (!hold) return {};
    // A held clip is restarted after its in and out points change, so that a frame of the new
    // range comes up for the wait below.
    if (auto r = input->send_control("restart"); !r) return r;
    input->clear_source_time();
    limit = seconds(1);
  } else {
    if (repositions) input->clear_source_time();
    // Commands such as play or pause return here, and so does a reposition of a running clip,
    // which simply plays on.
    if (!repositions || !hold) return {};
  }
  const auto until = steady_clock::now() + limit;
  while (input->frames() == frames && steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(2));
  if (input->frames() == frames)
    logger()->warn("clip didn't show a new frame in time id={} cmd={}", id, text);
  // Sent even when no frame came in time, so a slow clip still ends up held.
  return input->send_control("pause");
}

}  // namespace qv::engine

// The stinger clip editor on the GUI thread: following the edited button, the worker's and the
// controls' messages, and the timeline's drawing and drags.
#include "panels/take/stinger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "panels/take/take.hpp"
#include "panels/take/take_state.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::ui {

namespace tk = common::transition_kind;

ClipTime ClipTime::from_seconds(double s) {
  // Written as a negated test so that NaN gives zero time as well as zero and negative input.
  if (!(s > 0.0)) return {};
  const double whole = std::floor(s);
  auto nanos = static_cast<std::uint32_t>(std::llround((s - whole) * 1e9));
  auto seconds = static_cast<std::uint64_t>(whole);
  // Rounding can reach a full second: 1.9999999999 splits into 1 s and 1000000000 ns, which this
  // carries into 2 s and 0 ns.
  if (nanos >= 1000000000u) {
    ++seconds;
    nanos -= 1000000000u;
  }
  return {seconds, nanos};
}

namespace take {

// ---- the channel ----

void StingerChannel::send(StingerCommand command) {
  {
    std::lock_guard lock(mutex_);
    // Commands sent after close are dropped without a report to the sender.
    if (closed_) return;
    queue_.push_back(std::move(command));
  }
  // Notifying after the lock is released keeps the woken receiver from blocking on the mutex at
  // once.
  cv_.notify_one();
}

void StingerChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Every waiting receiver has to wake, since none of them will get another command.
  cv_.notify_all();
}

bool StingerChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t StingerChannel::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Waits for the next command, without limit when no wait is given. An empty result means either a
// timeout or a closed channel; closed() tells them apart.
std::optional<StingerCommand> StingerChannel::receive(
    std::optional<std::chrono::milliseconds> wait) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and commands queued before the wait began.
  auto ready = [&] { return closed_ || !queue_.empty(); };
  if (wait)
    cv_.wait_for(lock, *wait, ready);
  else
    cv_.wait(lock, ready);
  // Closing wins over queued commands: whatever is still in the queue then is not delivered.
  if (queue_.empty() || closed_) return std::nullopt;
  auto next = std::move(queue_.front());
  queue_.pop_front();
  // Seeks waiting behind one another: only the latest is worth decoding.
  while (std::holds_alternative<stinger_command::Seek>(next) && !queue_.empty() &&
         std::holds_alternative<stinger_command::Seek>(queue_.front())) {
    // With Seek 10, Seek 20, Play, Seek 30 queued, this returns Seek 20 and leaves Play next. Only
    // neighbouring seeks merge, so their order against other commands holds.
    next = std::move(queue_.front());
    queue_.pop_front();
  }
  return next;
}

StingerEditor::~StingerEditor() {
  // Closing the channel makes a blocked receive return empty. The null check lets an editor whose
  // pointer was moved away be destroyed without closing a channel now held by another.
  if (commands) commands->close();
}

// ---- derived values ----

std::uint32_t frames_at(double seconds, float fps) {
  // Rounds to the nearest frame, halves upwards: 0.5 s at 25 fps is 12.5 and becomes 13.
  const double f = std::round(seconds * double(fps));
  // Catches NaN as well as negative values. The limit on the next line is needed because
  // converting an out-of-range double to an integer is undefined.
  if (!(f > 0.0)) return 0;
  if (f >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(f);
}

std::optional<std::uint32_t> clip_frames(const StingerEditor& editor, float fps) {
  if (!editor.clip_length) return std::nullopt;
  // A known clip counts as at least one frame: 0.01 s at 25 fps rounds to 0 and becomes 1.
  return std::max<std::uint32_t>(1, frames_at(editor.clip_length->to_seconds(), fps));
}

namespace {

float editor_fps(const common::VideoFormat& house) {
  return static_cast<float>(frames_per_second(house.rate));
}

// Returns a pointer into the live button edit, so changes through it apply at once. It is null
// when no button is edited or its action is not a transition.
common::Transition* edited_transition(TakeState& take) {
  if (!take.button_edit) return nullptr;
  auto* t = std::get_if<records::take_action::Transition>(&take.button_edit->action);
  return t ? &t->transition : nullptr;
}

// out is set even when the transition is not a stinger, and may be null, so callers check the
// returned pointer before using either.
tk::Stinger* edited_stinger(TakeState& take, common::Transition** out = nullptr) {
  auto* t = edited_transition(take);
  if (out) *out = t;
  return t ? std::get_if<tk::Stinger>(&t->kind) : nullptr;
}

// The last frame of a count (0 for none).
std::uint32_t last(std::uint32_t frames) { return frames ? frames - 1 : 0; }

std::uint32_t play_head(const StingerEditor& e, float fps) {
  return frames_at(double(e.position), fps);
}

void seek(StingerEditor& e, double seconds) {
  // While the clip length is unknown the limit is 0, so a seek then goes to the start.
  const double limit = e.clip_length ? e.clip_length->to_seconds() : 0.0;
  // NaN is replaced first because clamp would pass it through.
  const double at = std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, limit);
  // The position changes before any frame arrives, so the play head moves at once. A seek also
  // ends playback in the editor's state.
  e.position = static_cast<float>(at);
  e.playing = false;
  e.commands->send(stinger_command::Seek{ClipTime::from_seconds(at)});
}

std::optional<double> env_frame() {
  const char* text = std::getenv("QV_STINGER_AT");
  if (!text) return std::nullopt;
  double v = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, v);
  // The whole text must be a number: an empty value or one such as 12x is ignored.
  if (ec != std::errc() || p != end || p == text) return std::nullopt;
  return v;
}

}  // namespace

// Applies one message to the open editor; without an editor it is dropped. Opened, Frame, Failed
// and Ended name their input and count only if it is the editor's own, so a late message about a
// previous clip changes nothing.
void stinger_update(TakeState& take, const PanelContext& context, const StingerMsg& msg) {
  if (!take.stinger) return;
  auto& e = *take.stinger;
  const float fps = editor_fps(context.house);
  std::visit(common::Overloaded{
                 [&](const stinger_msg::Opened& m) {
                   if (m.input != e.input) return;
                   // The length must be stored first: seek clamps to it, and clip_frames reads it
                   // for the fit below.
                   e.clip_length = m.length;
                   if (auto at = env_frame()) seek(e, *at / double(fps));
                   // The pending flag is cleared even if no stinger is being edited now, so the
                   // fit is tried just once.
                   const bool fit = std::exchange(e.fit_pending, false);
                   common::Transition* t = nullptr;
                   if (auto* s = edited_stinger(take, &t); fit && s) {
                     if (auto clip = clip_frames(e, fps)) t->frames = *clip;
                     // A fitted clip gets its cut in the middle: 75 frames put it at frame 37, and
                     // a single frame at 0.
                     s->cut = std::min(t->frames / 2, last(t->frames));
                   }
                 },
                 [&](const stinger_msg::Frame& m) {
                   if (m.input != e.input) return;
                   e.frame = m.image;
                   // During playback the play head moves with the frames that arrive.
                   e.position = static_cast<float>(m.position.to_seconds());
                 },
                 [&](const stinger_msg::Failed& m) {
                   if (m.input == e.input) e.error = m.text;
                 },
                 [&](const stinger_msg::Ended& m) {
                   if (m.input == e.input) e.playing = false;
                 },
                 [&](const stinger_msg::Seek& m) { seek(e, double(m.frame) / double(fps)); },
                 [&](const stinger_msg::Step& m) {
                   // Signed 64-bit arithmetic keeps a step back from frame 0 at -1, which the next
                   // line raises to 0, instead of wrapping to a huge frame. The upper end is
                   // clamped in seek.
                   const std::int64_t f = std::int64_t(play_head(e, fps)) + m.frames;
                   seek(e, double(std::max<std::int64_t>(0, f)) / double(fps));
                 },
                 [&](const stinger_msg::Play& m) {
                   e.playing = m.on;
                   const auto clip = clip_frames(e, fps);
                   // Play from the last frame starts over: in a clip of 100 frames, play head 99
                   // gives 99 + 1 >= 100 and a start at 0. The 64-bit sum can't wrap.
                   const double at = clip && std::uint64_t(play_head(e, fps)) + 1 >= *clip
                                         ? 0.0
                                         : double(e.position);
                   if (m.on) {
                     e.commands->send(stinger_command::Play{ClipTime::from_seconds(at)});
                   } else {
                     e.commands->send(stinger_command::Pause{});
                     seek(e, at);
                   }
                 },
                 [&](const stinger_msg::MarkCut&) {
                   common::Transition* t = nullptr;
                   // The cut has to stay inside the transition: play head 80 with a length of 50
                   // puts it at frame 49.
                   if (auto* s = edited_stinger(take, &t))
                     s->cut = std::min(play_head(e, fps), last(t->frames));
                 },
                 [&](const stinger_msg::SetEnd&) {
                   common::Transition* t = nullptr;
                   if (auto* s = edited_stinger(take, &t)) {
                     // The frame under the play head becomes the last one, so play head 49 gives a
                     // length of 50. A cut beyond that is pulled back to 49 on the next line.
                     t->frames = std::max<std::uint32_t>(1, play_head(e, fps) + 1);
                     s->cut = std::min(s->cut, last(t->frames));
                   }
                 },
                 [&](const stinger_msg::WholeClip&) {
                   common::Transition* t = nullptr;
                   auto* s = edited_stinger(take, &t);
                   const auto clip = clip_frames(e, fps);
                   // The clip length may not be known yet; the transition then stays as it is.
                   if (!s || !clip) return;
                   t->frames = *clip;
                   // Unlike the fit on opening, this keeps the user's cut unless it falls beyond
                   // the new end.
                   s->cut = std::min(s->cut, last(t->frames));
                 },
             },
             msg);
}

}  // namespace take

namespace take {

// Makes the clip editor follow the button being edited: it exists only while the take editor is
// open on a stinger transition, and is replaced when the input changes.
void sync_stinger_editor(TakeState& take, const PanelContext& ctx) {
  const tk::Stinger* sting = nullptr;
  if (ctx.modal == Modal::TakeEditor && take.button_edit)
    if (const auto* t = std::get_if<records::take_action::Transition>(&take.button_edit->action))
      sting = std::get_if<tk::Stinger>(&t->transition.kind);
  if (!sting) {
    if (take.stinger) {
      take.stinger.reset();
      take.stinger_reload = false;
    }
    return;
  }
  // The same input keeps its editor and worker, so repeated calls are cheap and don't reopen the
  // clip.
  if (take.stinger && take.stinger->input == sting->input) return;
  const bool fit = std::exchange(take.stinger_reload, false);
  // Destroying the old editor first closes its channel before another worker starts.
  take.stinger.reset();
  const auto* input = find_input(ctx.inputs, sting->input);
  // With no such input there is no editor, and the next call tries again. The same holds when the
  // worker can't be started.
  if (!input) return;
  // The editor and the worker both use this channel, hence the shared ownership.
  auto channel = std::make_shared<StingerChannel>();
  auto worker =
      start_stinger_worker(ctx.sender_handle, input->shared->spec(), sting->input, channel);
  if (!worker) return;
  StingerEditor editor;
  editor.commands = std::move(channel);
  editor.worker = std::move(worker);
  editor.input = sting->input;
  // The fit has to wait for the Opened message, as the clip's length is not known yet.
  editor.fit_pending = fit;
  take.stinger.emplace(std::move(editor));
}

}  // namespace take

// ---- the timeline ----

namespace take {

namespace {
constexpr draw::Rgba kRed{0.88f, 0.14f, 0.14f, 1.0f};
constexpr draw::Rgba kAmber{0.95f, 0.65f, 0.15f, 1.0f};
constexpr draw::Rgba kGrey{0.56f, 0.56f, 0.60f, 1.0f};
constexpr draw::Rgba kWhite{1.0f, 1.0f, 1.0f, 1.0f};
// Grab distance in pixels to each side of a marker.
constexpr float kGrab = 8.0f;
}  // namespace

std::uint32_t StingerTimeline::cut() const {
  const auto* s = std::get_if<tk::Stinger>(&transition.kind);
  return s ? s->cut : 0;
}

// The scale covers the longer of clip and transition, so an end beyond the clip still fits. The
// minimum of 1 keeps x_of from dividing by zero.
std::uint32_t StingerTimeline::total() const { return std::max({clip_frames, frames(), 1u}); }

// Frame 25 of 100 in a width of 480 lands at 120.
float StingerTimeline::x_of(std::uint32_t frame, float w) const {
  return static_cast<float>(double(frame) / double(total()) * double(w));
}

draw::Drawing StingerTimeline::draw(float w, float h) const {
  using namespace draw;
  Drawing d;
  // The top 16 pixels are left for tick labels and the play head's triangle; a height of 54 leaves
  // a band of 34.
  const float top = 16.0f, band = h - 4.0f - top;
  d.push_back(FillRect{0, top, x_of(clip_frames, w), band, {0.2f, 0.2f, 0.25f, 1.0f}});
  d.push_back(FillRect{0, top, x_of(frames(), w), band, {0.25f, 0.27f, 0.36f, 1.0f}});
  const float cx = x_of(cut(), w), ex = x_of(frames(), w);
  // Tints the stretch from the cut to the end; the width is held at 0 in case the cut lies beyond
  // the end.
  d.push_back(FillRect{cx, top, std::max(0.0f, ex - cx), band, {0.88f, 0.14f, 0.14f, 0.18f}});
  const std::uint32_t second = std::max(fps, 1u);
  // The counter is 64-bit because a 32-bit one could wrap near the maximum total and never end the
  // loop. At 25 fps the long ticks fall on 0, 25 and 50, labelled with frame numbers.
  for (std::uint64_t f = 0; f <= total(); f += 5) {
    const float x = x_of(static_cast<std::uint32_t>(f), w);
    const bool long_tick = f % second == 0;
    d.push_back(Line{x, top, x, long_tick ? 24.0f : 20.0f, 1.0f, {1, 1, 1, 0.5f}});
    if (long_tick) d.push_back(Text{x + 2, 0, 10, fmt::format("{}", f), kGrey});
  }
  auto marker = [&](float x, draw::Rgba c, const char* name) {
    d.push_back(Line{x, 14, x, h, 2, c});
    d.push_back(FillRect{x - 5, h - 10, 10, 10, c});
    d.push_back(Text{x + 4, 26, 10, name, c});
  };
  marker(cx, kRed, "CUT");
  // An end at the full width would be drawn outside, so it is held 2 pixels in. press and
  // resize_cursor use the same limit to match what is seen.
  marker(std::min(ex, w - 2), kAmber, "END");
  const float px = x_of(play_head, w);
  d.push_back(Line{px, 12, px, h, 2, kWhite});
  d.push_back(FillTriangle{px - 5, 6, px + 5, 6, px, 12, kWhite});
  return d;
}

namespace {
// The inverse of x_of: x = 120 in a width of 480 with 100 frames gives 25. Positions outside the
// widget, as in a drag past its edge, are clamped to 0 and total().
std::uint32_t frame_at(const StingerTimeline& t, float x, float w) {
  if (!(w > 0.0f)) return 0;
  const double f = std::round(double(x) / double(w) * double(t.total()));
  return static_cast<std::uint32_t>(std::clamp(std::isnan(f) ? 0.0 : f, 0.0, double(t.total())));
}
}  // namespace

std::optional<Message> StingerTimeline::press(float x, float y, float w) {
  const float cx = x_of(cut(), w), ex = std::min(x_of(frames(), w), w - 2);
  // Below y = 23 the cut is tested before the end, so where the two overlap the lower part grabs
  // the cut and the upper part the end.
  if (y > 23.0f && std::abs(x - cx) <= kGrab) {
    drag = Drag::Cut;
    return std::nullopt;
  }
  if (std::abs(x - ex) <= kGrab) {
    drag = Drag::End;
    return std::nullopt;
  }
  drag = Drag::Scrub;
  return msg::Stinger{stinger_msg::Seek{float(frame_at(*this, x, w))}};
}

// Leaves its own transition alone and returns an edited copy as a message.
std::optional<Message> StingerTimeline::move(float x, float w) const {
  const auto f = frame_at(*this, x, w);
  const auto* s = std::get_if<tk::Stinger>(&transition.kind);
  switch (drag) {
    case Drag::Scrub:
      // The scale can run past the clip, so scrubbing stops at the clip's last frame, 99 for 100
      // frames.
      return msg::Stinger{stinger_msg::Seek{float(std::min(f, last(clip_frames)))}};
    case Drag::Cut: {
      if (!s) return std::nullopt;
      // A length of 0 counts as 1, so that the cut has a frame to sit on.
      const std::uint32_t frames_ = std::max(frames(), 1u);
      auto t = transition;
      t.frames = frames_;
      std::get<tk::Stinger>(t.kind).cut = std::min(f, last(frames_));
      return msg::SetTransition{t};
    }
    case Drag::End: {
      if (!s) return std::nullopt;
      auto t = transition;
      // Dragging the end to the far left still leaves one frame. With the end at 30, a cut at 40
      // moves to 29.
      t.frames = std::max(f, 1u);
      auto& st = std::get<tk::Stinger>(t.kind);
      st.cut = std::min(st.cut, last(t.frames));
      return msg::SetTransition{t};
    }
    case Drag::None:
      break;
  }
  return std::nullopt;
}

bool StingerTimeline::resize_cursor(float x, float w) const {
  if (drag != Drag::None) return true;
  const float cx = x_of(cut(), w), ex = std::min(x_of(frames(), w), w - 2);
  return std::abs(x - cx) <= kGrab || std::abs(x - ex) <= kGrab;
}

StingerTimeline stinger_timeline(const TakeState& take, common::FrameRate rate,
                                 const common::Transition& transition) {
  StingerTimeline t;
  t.transition = transition;
  const float fps = static_cast<float>(frames_per_second(rate));
  // Rounded to whole frames for the ticks, so 29.97 becomes 30; the play head and clip length
  // below use the unrounded rate.
  t.fps = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(fps)));
  // Until the clip's length is known, the transition's own length is used for it.
  t.clip_frames = transition.frames;
  if (take.stinger) {
    if (auto c = clip_frames(*take.stinger, fps)) t.clip_frames = *c;
    t.play_head = play_head(*take.stinger, fps);
  }
  return t;
}

StingerColumn stinger_column(const TakeState& take, common::FrameRate rate,
                             const common::Transition& transition) {
  StingerColumn c;
  const auto t = stinger_timeline(take, rate, transition);
  if (take.stinger && take.stinger->error)
    c.error = fmt::format("Can't open the clip: {}", *take.stinger->error);
  // Loading lasts until the first frame is there, not just until the clip is opened.
  c.loading = !take.stinger || !take.stinger->frame;
  c.playing = take.stinger && take.stinger->playing;
  c.position_text =
      fmt::format("{} / {}", duration_text(t.play_head, rate), duration_text(t.clip_frames, rate));
  c.cut_here = t.cut() == t.play_head;
  // The play head counts from 0 and the length is a count, so play head 49 matches a length of 50.
  c.end_here = std::uint64_t(t.play_head) + 1 == t.frames();
  c.whole_clip = t.clip_frames == t.frames();
  c.summary = fmt::format("Cut: frame {}  ·  Length: {}  ·  Clip: {}", duration_text(t.cut(), rate),
                          duration_text(t.frames(), rate), duration_text(t.clip_frames, rate));
  return c;
}

}  // namespace take
}  // namespace qv::ui

// The documents remote clients read: tally, state, outputs, audio; the clip state of an input
// and the push bodies made from a state document. Each source is read under its own lock, one
// after the other; nothing is cached.
#include <cmath>
#include <nlohmann/json.hpp>

#include "qv/api/reports.hpp"
#include "qv/audio/meter.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/time.hpp"
#include "record.hpp"

namespace qv::api {

using nj = nlohmann::json;

namespace {

// Takes the value by copy and moves its tree out, so a temporary handed in, such as a to_value
// result, goes into a document without a deep copy.
nj native(::qv::json::Value v) { return std::move(v.native()); }
// An absent value becomes JSON null instead of a missing member, so the keys of a document stay
// the same whether or not a value is known.
template <class T>
nj opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}
// Unlike native(), this copies the tree, because the optional belongs to the caller's context and
// has to stay intact.
nj opt_value(const std::optional<::qv::json::Value>& v) { return v ? v->native() : nj(); }
nj list(const std::vector<::qv::json::Value>& v) {
  nj a = nj::array();
  for (const auto& e : v) a.push_back(e.native());
  return a;
}
// JSON has no NaN or infinity, so both become null. This also matters to the pushes: a NaN differs
// from itself in equal(), so a document holding one would count as changed at every comparison.
nj number(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}
nj number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// Seconds rounded to the millisecond, halves away from zero.
nj seconds(std::optional<std::uint64_t> ns) {
  if (!ns) return nullptr;
  // Dividing by 1e6 gives milliseconds, which are rounded whole and then scaled: 1234567890 ns is
  // 1234.56789 ms, rounds to 1235 and comes out as 1.235.
  return std::round(static_cast<double>(*ns) / 1e6) / 1000.0;
}
// Turns the engine's mark for an unset time into an empty optional, so that the mark itself is not
// printed or subtracted as if it were a real time.
std::optional<std::uint64_t> known(std::uint64_t ns) {
  if (ns == engine::kUnsetTime) return std::nullopt;
  return ns;
}

std::string ptz_protocol_name(records::Protocol p) { return std::string(records::display_name(p)); }

// A config that can't be converted sets `failed` and `error` and leaves the "config" member out;
// the caller decides whether that spoils one output or the whole list. `failed` is not cleared
// here, so it must come in false.
nj output_object(const OutputStatus& o, bool& failed, std::string& error) {
  nj j = nj::object();
  j["id"] = o.id;
  j["name"] = o.name;
  j["auto_start"] = o.auto_start;
  auto config = to_value(o.config);
  if (!config) {
    failed = true;
    error = config.error();
  } else {
    j["config"] = std::move(config->native());
  }
  j["status"] = o.status;
  j["frames"] = o.frames;
  j["dropped"] = o.dropped;
  return j;
}

}  // namespace

// ---- clip state ----------------------------------------------------------------------------

::qv::json::Value clip_json(const engine::InputShared& input, const engine::InputStatus& status,
                            double fps) {
  using Kind = engine::InputStatus::Kind;
  // The items and the index of the current one come from a single call and are kept in this local,
  // which `current` points into below; it must live as long as that pointer is used.
  const auto playlist = input.playlist();
  std::optional<std::uint64_t> position;
  if (auto t = input.source_time()) position = static_cast<std::uint64_t>(t->count());
  const bool loop = input.looping();

  // Stays null without a playlist, with an empty one or with an index past its end; item,
  // duration, in and out are then null.
  const engine::ClipItem* current = nullptr;
  if (playlist && playlist->second < playlist->first.size())
    current = &playlist->first[playlist->second];
  std::optional<std::uint64_t> end;
  // The out point wins over the file's duration. With neither known there is no end, so remaining
  // is null and the clip can't be reported as ENDED.
  if (current) end = known(current->out_ns) ? known(current->out_ns) : known(current->duration_ns);
  std::optional<std::uint64_t> remaining;
  // These are unsigned nanoseconds, so a position past the end must be clamped: at 10.5 s of a
  // clip ending at 10 s the result is 0 instead of a huge wrapped number.
  if (end && position) remaining = *end > *position ? *end - *position : 0;
  // A frame rate that is zero, below one or not finite counts as 1, which keeps the division below
  // sound.
  const double rate = std::isfinite(fps) ? std::max(fps, 1.0) : 1.0;
  // The clip counts as ended with less than one and a half frames left, since the last frame's
  // position lies short of the end: at 25 fps that is under 0.06 s. A looping clip starts over and
  // does not end.
  const bool near_end = !loop && remaining && static_cast<double>(*remaining) / 1e9 < 1.5 / rate;

  std::string state;
  // The order decides: a clip paused on its last frame is PAUSED, not ENDED, and an error hides
  // the position. A running clip without a position yet is still LOADING.
  if (status.kind == Kind::Paused)
    state = "PAUSED";
  else if (status.kind == Kind::Error)
    state = "ERROR";
  else if (status.kind == Kind::Waiting || !position)
    state = "LOADING";
  else
    state = near_end ? "ENDED" : "PLAYING";

  nj j = nj::object();
  j["play_on_take"] = input.play_on_take();
  j["loop"] = loop;
  j["state"] = state;
  // Items are numbered from 1 for clients, while the playlist index counts from 0.
  j["item"] = current ? nj(playlist->second + 1) : nj();
  j["position"] = seconds(position);
  j["remaining"] = seconds(remaining);
  j["duration"] = current ? seconds(known(current->duration_ns)) : nj();
  j["in"] = current ? seconds(known(current->in_ns)) : nj();
  j["out"] = current ? seconds(known(current->out_ns)) : nj();
  nj items = nj::array();
  if (playlist)
    for (const auto& item : playlist->first)
      items.push_back(nj{{"path", item.name},
                         {"duration", seconds(known(item.duration_ns))},
                         {"in", seconds(known(item.in_ns))},
                         {"out", seconds(known(item.out_ns))}});
  j["items"] = std::move(items);
  return ::qv::json::Value(std::move(j));
}

// ---- tally ---------------------------------------------------------------------------------

std::expected<::qv::json::Value, std::string> ApiService::tally_json() const {
  common::TallyLists lists;
  {
    // The engine is held just for this block: the lists are copied out and the reference is given
    // back before the ID map is built. An engine that has gone ends the call with an error.
    auto engine = api_->strong();
    if (!engine) return std::unexpected(std::string(engine_stopped));
    lists = engine->switcher().tally();
  }
  auto ids = id_text_map();
  if (!ids) return std::unexpected(ids.error());
  // An input in the tally but no longer in the ID map is left out of the list, unlike id_text_of,
  // which gives null in its place.
  auto texts = [&](const std::vector<std::uint64_t>& in) {
    nj a = nj::array();
    for (auto id : in)
      if (auto f = ids->find(id); f != ids->end()) a.push_back(f->second);
    return a;
  };
  return ::qv::json::Value(nj{{"program", texts(lists.first)}, {"preview", texts(lists.second)}});
}

// ---- state ---------------------------------------------------------------------------------

namespace {

using IdTexts = std::unordered_map<std::uint64_t, std::string>;

// An input's ID text, null for one that is gone.
nj id_text_of(const IdTexts& ids, std::uint64_t id) {
  if (auto f = ids.find(id); f != ids.end()) return f->second;
  return nullptr;
}

// A linear search, run twice for each input of a state document; the lists it searches are the
// inputs on program or preview.
bool contains(const std::vector<std::uint64_t>& l, std::uint64_t id) {
  return std::find(l.begin(), l.end(), id) != l.end();
}

// Builds one input's object. Every optional part is written as null when the input lacks it, so a
// client finds the same members on each input. The numeric engine ID is used for lookups, while
// "id" carries the uid text.
nj input_entry(const engine::InputShared& in, std::size_t place, const audio::AudioView& view,
               engine::SettingsView& settings, const common::TallyLists& tally, double fps,
               const IdTexts& ids) {
  const auto id = in.id();
  const auto info = in.info();
  nj e = nj::object();
  // Null stands for an input without a strip in the mixer; the loop below replaces it when a strip
  // has the same ID.
  e["audio"] = nullptr;
  for (const auto& strip : view.strips)
    if (strip.id == id) e["audio"] = native(to_value(strip.settings));
  if (auto c = settings.canvas_size(id))
    e["canvas"] = nj::array({c->first, c->second});
  else
    e["canvas"] = nullptr;
  e["chroma"] = native(to_value(in.key()));
  // Clip state is worked out just for file clips; null here is what makes clip_digest pass over
  // the other inputs.
  e["clip"] = in.is_file_clip() ? native(clip_json(in, info.status, fps)) : nj();
  e["controllable"] = in.has_control();
  e["description"] = info.desc;
  e["format"] = opt(info.video);
  e["id"] = in.uid();
  if (auto layers = settings.layers(id)) {
    nj a = nj::array();
    for (const auto& l : *layers) a.push_back(native(to_value(l)));
    e["layers"] = std::move(a);
  } else {
    e["layers"] = nullptr;
  }
  e["name"] = in.name();
  e["number"] = place;
  e["preview"] = contains(tally.second, id);
  e["program"] = contains(tally.first, id);
  e["spec"] = in.spec();
  // The measured rate is rounded to two decimals, so 59.9401 reads 59.94. These counters change
  // all the time, which is why state_for_push removes the whole "stats" member.
  e["stats"] = nj{{"fps", number(std::round(info.rate * 100.0) / 100.0)},
                  {"repeated", info.held},
                  {"dropped", info.dropped}};
  e["status"] = info.status.to_string();
  // Goes through whole microseconds to keep fractions of a millisecond: a delay of 1500
  // microseconds is 1.5, where a direct cast to milliseconds would give 1.
  e["sync_delay_ms"] =
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::microseconds>(in.sync_delay()).count()) /
      1000.0;
  // A vertical setting without a partner and one whose partner input has gone both show a null
  // partner; an input without the setting has null for the whole member.
  if (auto v = settings.vertical(id))
    e["vertical"] =
        nj{{"partner", v->partner ? id_text_of(ids, *v->partner) : nj()}, {"x", number(v->x)}};
  else
    e["vertical"] = nullptr;
  if (auto set = settings.virtual_set(id)) {
    nj shots = nj::array();
    for (const auto& s : set->shots) shots.push_back(s.name);
    e["vset"] = nj{{"shots", std::move(shots)},
                   {"current", opt(set->current)},
                   {"move_frames", set->move_frames}};
  } else {
    e["vset"] = nullptr;
  }
  e["warning"] = opt(info.warning);
  return e;
}

nj inputs_section(const std::vector<engine::InputPtr>& inputs, const audio::AudioView& view,
                  engine::SettingsView& settings, const common::TallyLists& tally, double fps,
                  const IdTexts& ids) {
  nj entries = nj::array();
  // The number a client sees is the input's place in the lineup, counted from 1, so it changes
  // when inputs are reordered; the ID does not depend on the place.
  std::size_t place = 0;
  for (const auto& in : inputs)
    entries.push_back(input_entry(*in, ++place, view, settings, tally, fps, ids));
  return entries;
}

nj audio_section(const audio::AudioView& view, const IdTexts& ids) {
  nj buses = nj::array();
  for (const auto& bus : view.buses) {
    nj b = nj::object();
    b["name"] = bus.name;
    b["gain_db"] = number(bus.gain_db);
    b["mute"] = bus.mute;
    // A mix-minus bus lists the inputs it excludes and those it adds, dropping the ones that have
    // gone. Other bus kinds are given as the plain word "sends", so "kind" is either an object or
    // a string.
    if (const auto* mm = std::get_if<common::bus_kind::MixMinus>(&bus.kind)) {
      auto texts = [&](const std::vector<std::uint64_t>& l) {
        nj a = nj::array();
        for (auto i : l)
          if (auto f = ids.find(i); f != ids.end()) a.push_back(f->second);
        return a;
      };
      b["kind"] = nj{{"mix_minus", texts(mm->exclude)}, {"plus", texts(mm->include)}};
    } else {
      b["kind"] = "sends";
    }
    buses.push_back(std::move(b));
  }
  return nj{{"master_db", number(view.master_db)},
            {"master_dsp", native(to_value(view.master_dsp))},
            {"buses", std::move(buses)},
            {"monitor", native(to_value(view.monitor))},
            {"monitor_db", number(view.monitor_db)},
            {"monitor_mute", view.monitor_mute}};
}

nj multiviews_section(const engine::Engine& engine, const IdTexts& ids) {
  // The cells are filled from the inputs in lineup order, so that order is gathered once and used
  // for every multiview.
  std::vector<std::uint64_t> order;
  for (const auto& in : engine.lineup().inputs()) order.push_back(in->id());
  nj multiviews = nj::array();
  for (const auto& mv : engine.display().multiviews()) {
    nj m = native(to_value(mv));
    const auto rects = common::layout_cells(mv.layout);
    const auto sources = mv.cells_for(order);
    nj tiles = nj::array();
    // The layout's rectangles and the cell sources come from separate calls and may differ in
    // number; pairing stops at the shorter list, so no index runs past either.
    for (std::size_t i = 0; i < std::min(rects.size(), sources.size()); ++i) {
      const auto& r = rects[i];
      // Left null when the cell shows none of the three kinds below, or an input that has gone.
      // Program and preview are the fixed words "pgm" and "pvw".
      nj source;
      if (sources[i].is<common::MvSource::Program>())
        source = "pgm";
      else if (sources[i].is<common::MvSource::Preview>())
        source = "pvw";
      else if (const auto* p = std::get_if<common::MvSource::Input>(&sources[i].value))
        source = id_text_of(ids, p->id);
      tiles.push_back(nj{
          {"rect", nj::array({number(r.left), number(r.top), number(r.right), number(r.bottom)})},
          {"source", std::move(source)}});
    }
    m["tiles"] = std::move(tiles);
    multiviews.push_back(std::move(m));
  }
  return multiviews;
}

// The clock values are read live while timecode and reference come from the copied context.
// Without a valid discipline that member is null, and the slew is turned from parts per billion
// into parts per million, so 1500 becomes 1.5.
nj timing_section(const ApiContext& context) {
  const auto [tai, from_kernel] = common::time::tai_offset();
  const auto discipline = common::time::timeline_status();
  return nj{
      {"mode", common::time::timing() == common::TimingMode::Aligned ? "aligned" : "free-run"},
      {"tai_utc", tai},
      {"tai_utc_from_kernel", from_kernel},
      {"timecode", context.timecode},
      {"reference", opt_value(context.reference)},
      {"discipline", discipline.valid
                         ? nj{{"error_ns", discipline.error_ns},
                              {"slew_ppm", static_cast<double>(discipline.slew_ppb) / 1000.0}}
                         : nj()}};
}

nj replay_section(const ReplayStore& store) {
  // Channel A's status also supplies the recordings, against which the angles of both channels and
  // of the events are named. `recordings` refers into `a`, which must outlive the lambdas below.
  const auto a = store.channel_status(ReplaySide::A);
  const auto& recordings = a.recordings;
  auto angle_name = [&](std::optional<std::uint64_t> angle) -> nj {
    if (!angle) return nullptr;
    for (const auto& r : recordings)
      if (r.input == *angle) return r.name;
    return nullptr;
  };
  auto channel = [&](const ReplayChannelStatus& s, const char* name) {
    return nj{{"channel", name},
              {"live", s.live},
              {"playing", s.playing},
              {"speed", number(s.speed)},
              {"angle", angle_name(s.angle)},
              {"event", opt(s.event)},
              {"reel", s.reel},
              {"queued", s.queued},
              {"frame", s.frame}};
  };
  const auto [num, den] = store.frame_rate();
  // A zero denominator gives rate 0; the division for an event's seconds then yields infinity,
  // which number() turns into null.
  const double rate = den ? static_cast<double>(num) / den : 0.0;
  nj events = nj::array();
  // In and out are both part of the event, hence the added one: in 100 and out 149 are 50 frames,
  // which is 1 second at 50 fps.
  for (const auto& e : store.highlights())
    events.push_back(nj{{"id", e.id},
                        {"name", e.name},
                        {"in", e.in},
                        {"out", e.out},
                        {"seconds", number(static_cast<double>(e.out - e.in + 1) / rate)},
                        {"angle", angle_name(e.angle)}});
  nj exports = nj::array();
  for (const auto& x : store.export_list())
    exports.push_back(nj{{"id", x.id},
                         {"name", x.name},
                         {"path", x.path},
                         {"format", x.format},
                         {"frames", x.frames},
                         {"of", x.of},
                         {"state", x.state},
                         {"error", opt(x.error)}});
  nj names = nj::array();
  for (const auto& r : recordings) names.push_back(r.name);
  return nj{
      {"channels", nj::array({channel(a, "A"), channel(store.channel_status(ReplaySide::B), "B")})},
      {"events", std::move(events)},
      {"export_folder", store.export_dir()},
      {"exports", std::move(exports)},
      {"recording", std::move(names)},
      {"reel", store.reel()}};
}

nj ptz_section(const engine::Engine& engine, const PtzController* ptz) {
  nj cameras = nj::array();
  // Without a PTZ controller the section is an empty array, not null.
  if (!ptz) return cameras;
  for (auto id : ptz->camera_inputs()) {
    const auto in = detail::find_input(engine, id);
    const auto config = ptz->config(id);
    // The camera list, the lineup and the configs are read one after the other, so a camera may
    // lose its input or config in between; it is then skipped.
    if (!in || !config) continue;
    const auto status = ptz->status(id);
    nj presets = nj::array();
    for (const auto& p : config->presets) presets.push_back(nj{{"slot", p.slot}, {"name", p.name}});
    // A configured port of 0 is shown as the protocol's usual port, so clients see the effective
    // one. A camera without a status yet is not ok and has no error.
    cameras.push_back(
        nj{{"input", in->uid()},
           {"name", in->name()},
           {"protocol", ptz_protocol_name(config->protocol)},
           {"host", config->host},
           {"port", config->port ? config->port : records::usual_port(config->protocol)},
           {"ok", status ? status->ok : false},
           {"error", status ? opt(status->error) : nj()},
           {"presets", std::move(presets)}});
  }
  return cameras;
}

nj outputs_section(const ApiContext& context) {
  nj outputs = nj::array();
  for (const auto& o : context.outputs) {
    bool failed = false;
    std::string error;
    auto j = output_object(o, failed, error);
    // An output whose record path can't be shown keeps its other members, config null.
    if (failed) j["config"] = nullptr;
    outputs.push_back(std::move(j));
  }
  return outputs;
}

}  // namespace

std::expected<::qv::json::Value, std::string> ApiService::state() const {
  // This reference is held to the end of the build: `format` refers into the engine's config, and
  // every section below reads from the same engine.
  auto engine = api_->strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  const auto& format = engine->config().format;
  // A zero denominator gives 0 here, which clip_json raises to 1 before it divides.
  const double fps = format.rate.den ? static_cast<double>(format.rate.num) / format.rate.den : 0;
  const auto switcher = engine->switcher().state();
  const auto tally = engine->switcher().tally();
  const auto view = detail::audio_view(*engine);
  auto settings = engine->settings();
  const auto inputs = engine->lineup().inputs();
  // The sections work on a copy of the context, so a change made meanwhile can't mix old and new
  // values within those members.
  const auto context = context_copy();
  auto ids = id_text_map();
  if (!ids) return std::unexpected(ids.error());

  nj doc = nj::object();
  doc["format"] = format.to_string();
  doc["switcher"] = native(to_value(switcher));
  doc["inputs"] = inputs_section(inputs, view, settings, tally, fps, *ids);
  doc["audio"] = audio_section(view, *ids);
  doc["multiviews"] = multiviews_section(*engine, *ids);
  doc["production"] = opt(context.production);
  doc["on_air"] = context.on_air;
  doc["recording"] = opt_value(context.recording);
  doc["scripts"] = list(context.scripts);
  doc["triggers"] = list(context.triggers);
  doc["clocks"] = opt_value(context.clocks);
  doc["lights"] = list(context.lights);
  doc["prompter"] = opt_value(context.prompter);
  doc["timing"] = timing_section(context);
  doc["replay"] = nullptr;
  // The replay service may be unset, or set and without a store; in both cases "replay" stays
  // null.
  if (auto store = api_->services.replay ? api_->services.replay() : nullptr)
    doc["replay"] = replay_section(*store);
  doc["ptz"] = ptz_section(*engine, api_->services.ptz.get());
  doc["edited"] = context.edited;
  doc["outputs"] = outputs_section(context);

  // The map is read a second time because the sections above took a while: an input added since
  // the first reading can then still be turned into its text.
  auto after = id_text_map();
  if (!after) return std::unexpected(after.error());
  ::qv::json::Value value(std::move(doc));
  text_input_ids(value, *after);
  // Read anew, so it may be newer than the program and preview flags in the inputs, which used the
  // earlier lists. It is added after text_input_ids because its IDs are text already.
  auto t = tally_json();
  if (!t) return std::unexpected(t.error());
  value.native()["tally"] = std::move(t->native());
  return value;
}

// ---- shared documents ----------------------------------------------------------------------

namespace {

using DocClock = std::chrono::steady_clock;

// The last document while nothing changed after it and it is younger than a tick, else none.
// Past half its tick its renewal is asked once of the background (`renew` gets when).
SharedDoc fresh_doc(const Api& api, Api::Shared& shared,
                    std::optional<DocClock::time_point>* renew = nullptr) {
  // Takes the document's mutex itself, so a caller must not hold it. build_doc may call this while
  // holding `build`, which is a different lock.
  std::lock_guard lock(shared.mutex);
  // The change count stored with the document is the one from before its build, so any change
  // since then, even one during the build, makes it stale.
  if (!shared.doc || shared.changes != api.changes.load(std::memory_order_acquire)) return nullptr;
  const auto now = DocClock::now();
  const auto age = now - shared.at;
  // With a 20 ms tick the document is served up to 20 ms of age, and a renewal can be asked from
  // 10 ms on. Readers that keep coming thus tend to find a new document before the old one runs
  // out.
  if (age >= shared.valid_for) return nullptr;
  // One asked and not made within a second (its job dropped, or its build failed) is asked
  // again.
  if (renew && age >= shared.valid_for / 2 &&
      (!shared.renewing || now - shared.renew_asked >= std::chrono::seconds(1))) {
    // Marked under the lock, so of several readers at the same moment one gets `renew` filled and
    // starts the job; the others just take the document.
    shared.renewing = true;
    shared.renew_asked = now;
    *renew = now;
  }
  return shared.doc;
}

using Builder = std::expected<::qv::json::Value, std::string> (ApiService::*)() const;

// Makes the document, unless by this builder's turn a builder before it made one that holds
// (made since `since`, when given).
std::expected<SharedDoc, std::string> build_doc(const ApiService& service, Api::Shared& shared,
                                                Builder build,
                                                std::optional<DocClock::time_point> since) {
  const auto& api = *service.record();
  // Held for the whole build, so builders queue up, while `mutex` is taken inside it for short
  // moments. Readers of a fresh document therefore don't wait for a build. Keep this order of the
  // two locks.
  std::lock_guard building(shared.build);
  // A reader who waited for the lock looks again, since the builder before may have made just what
  // it needs. No renewal is asked here.
  if (!since) {
    if (auto doc = fresh_doc(api, shared)) return doc;
  } else {
    // A renewal can't be content with a document that is merely fresh, as the ageing one it should
    // replace still is. One begun at or after the asking does, whatever its age by now.
    std::lock_guard lock(shared.mutex);
    if (shared.doc && shared.at >= *since &&
        shared.changes == api.changes.load(std::memory_order_acquire))
      return shared.doc;
  }
  // Taken before the build: a change made while it runs leaves this one stale.
  const auto changes = api.changes.load(std::memory_order_acquire);
  // The age counts from the start of the build, because the values are read from then on; a slow
  // build uses up part of its own tick.
  const auto at = DocClock::now();
  // The tick is one frame of the engine's format: 60000/1001 fps gives about 16.68 ms. The 20 ms
  // here hold when there is no engine or the rate is not positive.
  auto tick = std::chrono::duration_cast<DocClock::duration>(std::chrono::milliseconds(20));
  if (auto engine = api.strong()) {
    const auto& rate = engine->config().format.rate;
    if (rate.num > 0 && rate.den > 0)
      tick = std::chrono::duration_cast<DocClock::duration>(
          std::chrono::duration<double>(static_cast<double>(rate.den) / rate.num));
  }
  // On an error the last document and its marks stay as they are, so a failed renewal is asked
  // again once its second has passed.
  auto value = (service.*build)();
  if (!value) return std::unexpected(value.error());
  // Written before the value is moved into the shared document, and once for all readers. A value
  // that can't be written gets the text null.
  auto text = ::qv::json::to_compact_text(*value);
  auto doc = std::make_shared<const SharedDocument>(
      SharedDocument{std::move(*value), text ? std::move(*text) : std::string("null")});
  std::lock_guard lock(shared.mutex);
  shared.doc = doc;
  shared.changes = changes;
  shared.at = at;
  shared.valid_for = tick;
  // A renewal asked after this build began keeps its mark: its own job will find this document too
  // old for it and build again.
  if (shared.renew_asked <= at) shared.renewing = false;
  return doc;
}

// The last document while it holds (its renewal handed to the background once it is half a
// tick old), else one made now; none when the caller must not wait.
std::expected<SharedDoc, std::string> shared_doc(const ApiService& service, Api::Shared& shared,
                                                 Builder build, bool wait) {
  const auto& api = *service.record();
  std::optional<DocClock::time_point> renew;
  auto doc = fresh_doc(api, shared, &renew);
  if (renew) {
    // The job has its own copy of the service but just a reference to `shared`, which must
    // therefore outlive it. Its result is discarded, as readers pick the new document up from
    // `shared`.
    auto job = [service, &shared, build, since = *renew] {
      (void)build_doc(service, shared, build, since);
    };
    // Without a background, the first reader past the tick makes it, as it would.
    if (!api.in_background(std::move(job))) {
      // No job was taken on, so the mark is cleared; otherwise readers would hold back for a
      // second waiting for a renewal that isn't coming.
      std::lock_guard lock(shared.mutex);
      shared.renewing = false;
    }
  }
  // Without waiting, an empty pointer is a proper result meaning that nothing fresh is there; it
  // is not an error.
  if (doc || !wait) return doc;
  return build_doc(service, shared, build, std::nullopt);
}

}  // namespace

std::expected<SharedDoc, std::string> shared_state(const ApiService& service) {
  return shared_doc(service, service.record()->shared_state, &ApiService::state, true);
}

std::expected<SharedDoc, std::string> shared_tally(const ApiService& service) {
  return shared_doc(service, service.record()->shared_tally, &ApiService::tally_json, true);
}

SharedDoc fresh_state(const ApiService& service) {
  // The dereference relies on `wait` being false: shared_doc then returns before build_doc, so the
  // result holds a value, possibly a null pointer. This call can still start a background renewal.
  return *shared_doc(service, service.record()->shared_state, &ApiService::state, false);
}
SharedDoc fresh_tally(const ApiService& service) {
  return *shared_doc(service, service.record()->shared_tally, &ApiService::tally_json, false);
}

std::expected<::qv::json::Value, std::string> ApiService::outputs_list(bool viewer_tokens) const {
  nj outputs = nj::array();
  {
    // The outputs are read in place under the shared lock instead of from a copy, and the lock is
    // given back before the ID map is built.
    std::shared_lock lock(api_->context_mutex);
    for (const auto& o : api_->context.outputs) {
      bool failed = false;
      std::string error;
      auto j = output_object(o, failed, error);
      // Here one config that can't be converted fails the whole list, whereas the state document
      // shows that output with a null config.
      if (failed) return std::unexpected(error);
      // The token is put into the config when the caller asks for it, the output has one and its
      // kind is Whep; state() has no such step.
      if (viewer_tokens && o.viewer_token && j["config"]["kind"].contains("Whep"))
        j["config"]["kind"]["Whep"]["token"] = *o.viewer_token;
      outputs.push_back(std::move(j));
    }
  }
  auto ids = id_text_map();
  if (!ids) return std::unexpected(ids.error());
  ::qv::json::Value value(std::move(outputs));
  text_input_ids(value, *ids);
  return value;
}

// ---- audio -------------------------------------------------------------------------------------

std::expected<::qv::json::Value, std::string> ApiService::audio_json() const {
  audio::AudioView view;
  {
    auto engine = api_->strong();
    if (!engine) return std::unexpected(std::string(engine_stopped));
    // With no mixer the view keeps its default values, and the call still succeeds. The snapshot
    // is a copy, so the engine can be released before the JSON is made.
    if (const auto* m = detail::mixer_of(*engine)) view = m->snapshot();
  }
  auto ids = id_text_map();
  if (!ids) return std::unexpected(ids.error());
  nj strips = nj::array();
  for (const auto& s : view.strips) {
    // A strip whose input has gone is kept, with a null ID, so its meter and name are still shown.
    nj id;
    if (auto f = ids->find(s.id); f != ids->end()) id = f->second;
    strips.push_back(nj{{"id", std::move(id)},
                        {"name", s.name},
                        {"meter", native(to_value(s.meter))},
                        {"follow", number(s.follow)},
                        {"gr_db", number(s.gr_db)},
                        {"has_audio", s.has_audio}});
  }
  nj aux = nj::array();
  // Buses and their meters are matched by index; a bus without a meter, or a meter without a bus,
  // is left out.
  for (std::size_t i = 0; i < std::min(view.buses.size(), view.bus_meters.size()); ++i)
    aux.push_back(
        nj{{"name", view.buses[i].name}, {"meter", native(to_value(view.bus_meters[i]))}});
  return ::qv::json::Value(nj{{"strips", std::move(strips)},
                              {"master", native(to_value(view.master_meter))},
                              {"master_gr_db", number(view.master_gr_db)},
                              {"aux", std::move(aux)}});
}

// ---- pushes ----------------------------------------------------------------------------------

namespace {
// Does nothing when the member is missing or is no object, so sections that are null, such as
// absent clocks, pass through unchanged.
void erase_in(nj& parent, const char* key, std::initializer_list<const char*> members) {
  auto it = parent.find(key);
  if (it == parent.end() || !it->is_object()) return;
  for (const char* m : members) it->erase(m);
}
// The same for an array of objects: the names are erased from each element, and elements that are
// no objects are left alone.
void erase_each(nj& parent, const char* key, std::initializer_list<const char*> members) {
  auto it = parent.find(key);
  if (it == parent.end() || !it->is_array()) return;
  for (auto& e : *it)
    if (e.is_object())
      for (const char* m : members) e.erase(m);
}
}  // namespace

namespace {
// Numbers are compared by class because the library's own comparison takes 1 and 1.0 for equal,
// though they are written differently. A signed integer that isn't negative counts as unsigned, so
// 5 matches 5 however it was stored.
enum class Num { Unsigned, Negative, Double, None };
Num num_class(const nj& j) {
  if (j.is_number_float()) return Num::Double;
  if (j.is_number_unsigned()) return Num::Unsigned;
  if (j.is_number_integer()) return j.get<std::int64_t>() < 0 ? Num::Negative : Num::Unsigned;
  return Num::None;
}
bool equal(const nj& a, const nj& b) {
  const auto na = num_class(a), nb = num_class(b);
  // When either side is a number both must be of the same class, so a number against a string or
  // null ends here as different.
  if (na != Num::None || nb != Num::None) {
    if (na != nb) return false;
    if (na == Num::Double) return a.get<double>() == b.get<double>();
    if (na == Num::Negative) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of one object in the other proves that the key sets are
    // the same; the order of the keys doesn't matter.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !equal(it.value(), *other)) return false;
    }
    return true;
  }
  // Strings, booleans and null remain, and for those the library's comparison is exact.
  return a == b;
}
}  // namespace

bool json_equal(const ::qv::json::Value& a, const ::qv::json::Value& b) {
  return equal(a.native(), b.native());
}

::qv::json::Value state_for_push(const ::qv::json::Value& state) {
  // Works on a copy, since the state document is shared. What is removed below changes by itself
  // from one moment to the next; a new member of that sort must be removed here too, or the whole
  // state goes out each time it moves.
  nj doc = state.native();
  if (!doc.is_object()) return ::qv::json::Value(std::move(doc));
  erase_in(doc, "clocks", {"lines"});
  if (auto c = doc.find("clocks"); c != doc.end() && c->is_object())
    erase_each(*c, "segments", {"elapsed"});
  erase_each(doc, "inputs", {"stats"});
  // Position and remaining go out in the clip pushes instead, and the clocks' lines removed above
  // in the clocks push, so subscribers still get them.
  if (auto in = doc.find("inputs"); in != doc.end() && in->is_array())
    for (auto& e : *in)
      if (e.is_object()) erase_in(e, "clip", {"position", "remaining"});
  if (auto r = doc.find("replay"); r != doc.end() && r->is_object()) {
    erase_each(*r, "channels", {"frame"});
    erase_each(*r, "exports", {"frames"});
  }
  erase_in(doc, "timing", {"timecode"});
  if (auto t = doc.find("timing"); t != doc.end() && t->is_object()) {
    erase_in(*t, "discipline", {"error_ns"});
    erase_in(*t, "reference", {"error_us", "detail"});
  }
  erase_each(doc, "outputs", {"frames", "dropped"});
  erase_in(doc, "recording", {"seconds", "dropped"});
  return ::qv::json::Value(std::move(doc));
}

std::optional<::qv::json::Value> clocks_for_push(const ::qv::json::Value& state) {
  const auto& doc = state.native();
  if (!doc.is_object()) return std::nullopt;
  auto c = doc.find("clocks");
  if (c == doc.end() || !c->is_object()) return std::nullopt;
  // A missing member reads as null, so the body has the same keys whatever the state document
  // lacks.
  auto member = [](const nj& o, const char* k) -> nj {
    if (!o.is_object()) return nullptr;
    auto it = o.find(k);
    return it == o.end() ? nj() : *it;
  };
  // Elapsed time is left out on purpose of comparison: a segment counts as changed when its
  // number, name or running flag does, not as it runs.
  nj segments = nj::array();
  if (auto s = c->find("segments"); s != c->end() && s->is_array())
    for (const auto& e : *s)
      segments.push_back(nj{
          {"n", member(e, "n")}, {"name", member(e, "name")}, {"running", member(e, "running")}});
  return ::qv::json::Value(nj{{"lines", member(*c, "lines")}, {"segments", std::move(segments)}});
}

std::vector<::qv::json::Value> clip_digest(const ::qv::json::Value& state) {
  std::vector<::qv::json::Value> out;
  const auto& doc = state.native();
  if (!doc.is_object()) return out;
  auto inputs = doc.find("inputs");
  if (inputs == doc.end() || !inputs->is_array()) return out;
  auto member = [](const nj& o, const char* k) -> nj {
    auto it = o.find(k);
    return it == o.end() ? nj() : *it;
  };
  for (const auto& e : *inputs) {
    // Inputs without a clip object are passed over, so the digest can be shorter than the inputs
    // and must be matched by ID, not by place.
    if (!e.is_object()) continue;
    auto clip = e.find("clip");
    if (clip == e.end() || !clip->is_object()) continue;
    out.emplace_back(nj{{"id", member(e, "id")},
                        {"item", member(*clip, "item")},
                        {"state", member(*clip, "state")},
                        {"position", member(*clip, "position")},
                        {"remaining", member(*clip, "remaining")},
                        {"duration", member(*clip, "duration")}});
  }
  return out;
}

std::vector<Push> pushes_due(PushMemory& memory, const ::qv::json::Value& state,
                             const ::qv::json::Value& tally) {
  std::vector<Push> out;
  // Each kind is compared with what the memory holds, and the memory is updated together with the
  // push, so an unchanged body isn't sent twice. The order is tally, clips, clocks, then state.
  if (!json_equal(tally, memory.tally)) {
    out.push_back({PushKind::Tally, tally});
    memory.tally = tally;
  }
  for (auto& clip : clip_digest(state)) {
    const auto& id = clip.native()["id"];
    // Copied out as a string because `id` refers into `clip`, which is moved away below. Clips
    // whose ID is not a string share one key.
    const std::string key = id.is_string() ? id.get<std::string>() : std::string();
    auto it = memory.clips.find(key);
    if (it != memory.clips.end() && json_equal(it->second, clip)) continue;
    // The memory gets its copy before the clip is moved into the push. A clip that disappears
    // causes no clip push and its entry stays; its absence shows in the state body.
    memory.clips[key] = clip;
    out.push_back({PushKind::Clip, std::move(clip)});
  }
  // While the state has no clocks nothing is pushed and the last body is kept, so the same clocks
  // coming back count as unchanged.
  if (auto clocks = clocks_for_push(state); clocks && !json_equal(*clocks, memory.clocks)) {
    memory.clocks = *clocks;
    out.push_back({PushKind::Clocks, std::move(*clocks)});
  }
  // Compared after the moving values are removed: when a playing clip just advances from 1.2 to
  // 1.24 s, a clip push goes out and no state push.
  auto body = state_for_push(state);
  if (!json_equal(body, memory.state)) {
    memory.state = body;
    out.push_back({PushKind::State, std::move(body)});
  }
  return out;
}

}  // namespace qv::api

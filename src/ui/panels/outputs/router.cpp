// The outputs router: RouterMsg handling, start, stop, auto-start and spec texts, and the OUTPUTS
// panel as data. GUI thread.
#include "panels/outputs/router.hpp"

#include <fmt/format.h>

#include <map>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/output_entry.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "panels/outputs/outputs_state.hpp"
#include "qv/audio/engine.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui {

namespace ok = records::output_kind;
namespace os = common::output_source;

namespace audio_buses {

std::vector<AudioChoiceEntry> output_audio_choices(const std::optional<audio::AudioView>& mixer,
                                                   const std::vector<InputEntry>& inputs) {
  std::vector<AudioChoiceEntry> out{{common::mix_bus::Master{}, "Master"}};
  // An Aux choice is the bus's index in the mixer's list, so it follows the position and not the
  // name. Without a mixer view the list has only Master and the mix inputs.
  if (mixer)
    for (std::size_t i = 0; i < mixer->buses.size(); ++i)
      out.push_back({common::mix_bus::Aux{i}, mixer->buses[i].name});
  for (const auto& e : inputs)
    if (e.shared->spec().starts_with("mix"))
      out.push_back({common::mix_bus::Mix{e.shared->id()}, e.shared->name()});
  return out;
}

AudioChoiceEntry audio_choice_label(const std::optional<audio::AudioView>& mixer,
                                    const std::vector<InputEntry>& inputs,
                                    const common::MixBus& choice) {
  for (auto& c : output_audio_choices(mixer, inputs))
    if (c.choice == choice) return c;
  // The choice itself is handed back unchanged, so only the label tells that it is gone. With two
  // buses, Aux 0 and 1 are found and Aux 2 ends up here.
  return {choice, "(removed bus)"};
}

void aux_update(const PanelContext& ctx, const AudioMsg& msg) {
  auto& audio = ctx.show.audio;
  std::visit(common::Overloaded{[&](const audio_msg::FollowVideo& m) { audio.follow_video = m.on; },
                                [&](const audio_msg::FtbAudio& m) { audio.ftb_audio = m.on; }},
             msg);
}

}  // namespace audio_buses

namespace router {

namespace {

auto log() { return log::target("switcher::router"); }

// The pointer goes into the list's vector, so adding or erasing an entry makes it invalid. Callers
// therefore keep the id and look the entry up again after such a change. An unknown id gives null.
OutputEntry* find(const Outputs& outputs, std::uint64_t id) {
  for (auto& o : outputs.list)
    if (o.id == id) return &o;
  return nullptr;
}

// Holding a pipeline or a window is what counts, not how it fares: a pipeline whose status is
// Error is still active and has to be stopped before start_output will take the entry again.
bool active(const OutputEntry& e) { return e.pipeline || e.window; }

// WHEP and WHIP share one destination, so the way back from a destination to a kind isn't unique.
// There is no catch-all case here, so a kind added to the variant has to be given a destination
// before this compiles.
Destination destination_of(const records::OutputKind& kind) {
  return std::visit(common::Overloaded{
                        [](const ok::Ndi&) { return Destination::Ndi; },
                        [](const ok::Srt&) { return Destination::Srt; },
                        [](const ok::Rtmp&) { return Destination::Stream; },
                        [](const ok::Record&) { return Destination::Record; },
                        [](const ok::DeckLink&) { return Destination::Sdi; },
                        [](const ok::Omt&) { return Destination::Omt; },
                        [](const ok::Screen&) { return Destination::Screen; },
                        [](const ok::Whep&) { return Destination::WebRtc; },
                        [](const ok::VirtualCam&) { return Destination::Webcam; },
                        [](const ok::Whip&) { return Destination::WebRtc; },
                        [](const ok::St2110&) { return Destination::St2110; },
                    },
                    kind);
}

EditContext edit_context(const PanelContext& ctx) {
  EditContext c;
  c.monitor_names = ctx.screen_names;
  // The lookup holds ctx by reference, so the edit context must not outlive the update call that
  // made it.
  c.input_spec = [&ctx](std::uint64_t id) -> std::optional<std::string> {
    if (const auto* e = find_input(ctx.inputs, id)) return e->shared->spec();
    return std::nullopt;
  };
  return c;
}

FormContext form_context(const OutputsState& panel) { return {panel.ingest, {}}; }

// A running output's sources both ways: the pipeline's capture and a window's cell.
void switch_source(OutputEntry& e) {
  // The new source has to be in the entry's config before this is called. An idle entry has
  // neither a pipeline nor a window, so for it the choice simply waits in the config for the next
  // start.
  if (e.pipeline) e.pipeline->set_source(e.config.source);
  if (e.window) e.window->set(e.config.source);
}

// Turns the set-up form into an entry, either a changed one or a new one. A form that can't be
// built puts its error in the form and returns before the modal is reset, so the dialog stays open
// with what was typed.
void save(const Outputs& outputs, const PanelContext& ctx, bool start) {
  auto& form = outputs.panel.output_form;
  auto config = build(form, form_context(outputs.panel));
  if (!config) {
    form.error = config.error();
    return;
  }
  // A name of nothing but spaces counts as empty and gets the default. That has to be worked out
  // here, while the config hasn't yet been moved into the entry.
  std::string name(common::trim(form.name));
  if (name.empty()) name = default_name(form, *config);
  std::uint64_t id = 0;
  if (form.editing) {
    auto* e = find(outputs, *form.editing);
    if (!e) return;
    id = e->id;
    // The kinds are compared before the new config replaces the old one. Only a window is reopened
    // for a changed kind, such as another monitor; a running pipeline gets the new source through
    // switch_source and takes up the other changes when it is next started.
    const bool reopen = e->window && e->config.kind != config->kind;
    e->name = std::move(name);
    e->config = std::move(*config);
    e->auto_start = form.auto_start;
    if (const auto* s = std::get_if<ok::Screen>(&e->config.kind)) e->screen = s->monitor;
    switch_source(*e);
    if (reopen) {
      // The window has to go first, since start_output returns at once for an active entry. The
      // close command is queued ahead of the open one that start_output may add; both carry the
      // same id, so in the other order the close could hit the new window.
      e->window.reset();
      e->running = e->on_air = false;
      ctx.shell_commands.push_back(shell_command::CloseOutputWindow{id});
      start_output(outputs, ctx, id);
    }
  } else {
    OutputEntry e;
    // next_id holds the last id given out, so it is raised before use: with 4 stored, the new
    // entry and the local id both become 5. The local one is needed for the start below, after the
    // entry has been moved into the list.
    e.id = id = ++outputs.next_id;
    e.name = std::move(name);
    // The monitor is read before the next line moves the config away.
    if (const auto* s = std::get_if<ok::Screen>(&config->kind)) e.screen = s->monitor;
    e.config = std::move(*config);
    e.auto_start = form.auto_start;
    outputs.list.push_back(std::move(e));
  }
  ctx.modal.reset();
  // An entry that is still active is left as it is by start_output, so saving with start doesn't
  // restart a running output.
  if (start) start_output(outputs, ctx, id);
  ctx.tab = Tab::Outputs;
}

}  // namespace

// The id keeps the titles of two outputs with the same name apart.
std::string window_title(std::string_view name, std::uint64_t id) {
  return fmt::format("{} — Varek Switcher output {}", name, id);
}

// Takes one of two ways: a screen gets a source cell and a request to the shell, any other kind a
// pipeline built here. The result is left in the entry, so a caller that needs to know whether it
// worked has to look at its error. An unknown id or an active entry changes nothing.
void start_output(const Outputs& outputs, const PanelContext& ctx, std::uint64_t id) {
  auto* e = find(outputs, id);
  if (!e || active(*e)) return;
  e->was_on_air = false;
  if (const auto* screen = std::get_if<ok::Screen>(&e->config.kind)) {
    // The entry and the shell's command share this one cell. That is how switch_source can later
    // change the picture of an open window without opening it again.
    auto cell = engine::SourceCell::make(e->config.source);
    e->window = cell;
    e->error.reset();
    // Both flags are set as soon as the request is queued, without waiting for the shell to open
    // the window.
    e->running = e->on_air = true;
    // A window has no pipeline to ask, so its tally is a fixed value.
    e->programme_tally = [] { return 2; };
    ctx.shell_commands.push_back(shell_command::OpenOutputWindow{window_title(e->name, e->id),
                                                                 screen->monitor, cell, e->id});
    return;
  }
  // Only pipelines need the output host, which is why the check comes after the screen branch: a
  // screen output can be started without it.
  if (!ctx.services.output_host) {
    e->error = "outputs need the running engine";
    return;
  }
  auto started = outputs::Output::start(*ctx.services.output_host, e->config);
  if (!started) {
    // Framework errors may quote an address with its key; the card shows it masked.
    e->error = outputs::scrub(started.error(), outputs::secrets_of(e->config));
    return;
  }
  auto pipeline = std::make_shared<outputs::Output>(std::move(*started));
  // A WHEP output keeps the viewers' token it made until the operator clears it.
  if (auto* whep = std::get_if<ok::Whep>(&e->config.kind); whep && !whep->token)
    whep->token = pipeline->access_token();
  // Unlike for a window, on_air isn't set here: the pipeline may still be starting, and on_air()
  // asks for its status instead.
  e->pipeline = pipeline;
  e->running = true;
  e->error.reset();
  // The tally holds the pipeline weakly, so a copy of the function can't keep a stopped output
  // alive. Otherwise its destruction could slip from the worker to whoever drops the last copy.
  // Once the output is gone, the tally reads 0.
  e->programme_tally = [weak = std::weak_ptr<outputs::Output>(pipeline)] {
    auto p = weak.lock();
    return p ? p->tally() : 0;
  };
}

// Takes over the caller's reference; a null output is ignored and isn't counted.
void finish_off_thread(const OutputsState& panel, const PanelContext& ctx,
                       std::shared_ptr<outputs::Output> output) {
  if (!output) return;
  // Closed to newcomers before the caller hears it stopped; the streams drain on the worker.
  output->close_listeners();
  // Counted from now until its file is closed; the guard counts down wherever the job ends.
  struct Finishing {
    // The counter is shared and atomic because the worker lowers it while the GUI thread may be
    // reading it, and the job can go on after the panel's state has gone.
    std::shared_ptr<std::atomic<std::uint32_t>> count;
    explicit Finishing(std::shared_ptr<std::atomic<std::uint32_t>> c) : count(std::move(c)) {
      ++*count;
    }
    // Moving the guard empties the old one, whose destructor then counts nothing. So however often
    // the job is moved on its way to the worker, one count up is met by one count down. Declaring
    // this constructor also rules out copies, which would count down twice.
    Finishing(Finishing&& o) noexcept : count(std::move(o.count)) {}
    ~Finishing() {
      if (count) --*count;
    }
  };
  // The guard counts up here, on the calling thread, so the panel can show the stop before the
  // worker has begun.
  auto job = [output = std::move(output), guard = Finishing(panel.finishing)]() mutable {
    output->stop();
    // Released by hand so that the output is destroyed while the guard still counts. Left to the
    // captures' own destruction, the count could drop before the output has gone.
    output.reset();
  };
  if (auto ran = ctx.services.workers.run("qv-stop", std::move(job)); !ran)
    log()->warn("stopped on the GUI thread: {}", ran.error());
}

// Works on an idle entry too, where it only clears the tally and the flags, so Remove can call it
// without checking. The entry's error is left in place, and the card goes on showing it until a
// later start succeeds.
void stop_output(const Outputs& outputs, const PanelContext& ctx, std::uint64_t id) {
  auto* e = find(outputs, id);
  if (!e) return;
  if (e->window) {
    e->window.reset();
    ctx.shell_commands.push_back(shell_command::CloseOutputWindow{id});
  }
  // The entry lets go of its pipeline before the worker has stopped it. It is idle at once and can
  // be started again while the old output is still closing its file.
  if (auto pipeline = std::exchange(e->pipeline, nullptr))
    finish_off_thread(outputs.panel, ctx, std::move(pipeline));
  e->programme_tally = nullptr;
  e->running = e->on_air = false;
  e->was_on_air = false;
}

// Narrower than active(): a pipeline that is starting, stopped or in error is active but not on
// air. For a window the flag set at the start decides.
bool on_air(const OutputEntry& e) {
  if (e.window) return e.on_air;
  return e.pipeline && std::holds_alternative<outputs::output_state::Running>(e.pipeline->status());
}

void auto_start(const Outputs& outputs, const PanelContext& ctx) {
  std::vector<std::uint64_t> ids;
  for (const auto& e : outputs.list)
    if (e.auto_start && !active(e)) ids.push_back(e.id);
  // A start that fails leaves its error in that entry and the loop goes on, so one bad output
  // doesn't hold back those after it.
  for (auto id : ids) {
    log()->info("starting output automatically id={}", id);
    start_output(outputs, ctx, id);
  }
}

std::string spec_output_name(const records::OutputConfig& config, const IngestAddresses& ingest) {
  // A form filled in just far enough for default_name, so that an output from a spec text is named
  // by the same rules as one from the dialog.
  OutputForm form;
  form.destination = destination_of(config.kind);
  // Named by its service only when it goes to that service's ingest.
  form.service = StreamService::Custom;
  // The slash makes the address match as a whole: an ingest ending in "live" must not claim a URL
  // that goes on with "live2". If none of the three fits, the service stays Custom.
  if (const auto* r = std::get_if<ok::Rtmp>(&config.kind))
    for (auto s : {StreamService::YouTube, StreamService::YouTubeBackup, StreamService::Twitch})
      if (r->url.starts_with(*ingest.of(s) + "/")) {
        form.service = s;
        break;
      }
  return default_name(form, config);
}

// A spec that can't be parsed returns before anything has changed. After that the entry has to be
// in the list for start_output to find it, so a failed start means taking it out again. The id it
// used isn't given back, and the next output gets a higher one.
std::expected<std::uint64_t, std::string> add_output_spec(const Outputs& outputs,
                                                          const PanelContext& ctx,
                                                          std::string_view spec,
                                                          const records::OutputSource& source) {
  auto config = outputs::output_config::parse(spec, source);
  if (!config) return std::unexpected(config.error());
  OutputEntry e;
  e.id = ++outputs.next_id;
  // Both the name and the screen are taken from the config before it is moved into the entry.
  e.name = spec_output_name(*config, outputs.panel.ingest);
  if (const auto* s = std::get_if<ok::Screen>(&config->kind)) e.screen = s->monitor;
  e.config = std::move(*config);
  const auto id = e.id;
  outputs.list.push_back(std::move(e));
  start_output(outputs, ctx, id);
  // start_output returns nothing, so the entry's error is the only sign of failure. The entry is
  // looked up again because the local one was moved into the list.
  if (auto* added = find(outputs, id); added && added->error) {
    // Copied, because the entry that owns the text is erased before the return.
    auto error = *added->error;
    stop_output(outputs, ctx, id);
    std::erase_if(outputs.list, [id](const OutputEntry& o) { return o.id == id; });
    return std::unexpected(error);
  }
  return id;
}

void update(const Outputs& outputs, const PanelContext& ctx, const RouterMsg& msg) {
  auto& panel = outputs.panel;
  std::visit(common::Overloaded{
                 [&](const router_msg::Add&) {
                   // Each new set-up begins with a blank form, so nothing from an earlier dialog
                   // carries over.
                   panel.output_form = OutputForm{};
                   ctx.modal = Modal::OutputSetup;
                 },
                 [&](const router_msg::Edit& m) {
                   const auto* e = find(outputs, m.id);
                   // An entry that has gone in the meantime opens no dialog.
                   if (!e) return;
                   panel.output_form =
                       from_output(e->id, e->name, e->config, e->auto_start, form_context(panel));
                   ctx.modal = Modal::OutputSetup;
                 },
                 [&](const router_msg::Form& m) {
                   // The edit is applied first, so that the task and a save both work on the form
                   // as it now stands. Save passes through all three steps and is the only message
                   // that leads to save().
                   apply(panel.output_form, m.msg, edit_context(ctx));
                   run_form_task(panel, ctx, m.msg);
                   if (const auto* s = std::get_if<form_msg::Save>(&m.msg))
                     save(outputs, ctx, s->start);
                 },
                 [&](const router_msg::Start& m) { start_output(outputs, ctx, m.id); },
                 [&](const router_msg::Stop& m) { stop_output(outputs, ctx, m.id); },
                 [&](const router_msg::Remove& m) {
                   // The stop has to come first. Erasing an active entry would drop its pipeline
                   // on the GUI thread, past finish_off_thread, and would leave a screen's window
                   // without its close command.
                   stop_output(outputs, ctx, m.id);
                   std::erase_if(outputs.list, [&](const OutputEntry& o) { return o.id == m.id; });
                 },
                 [&](const router_msg::SetSource& m) {
                   auto* e = find(outputs, m.id);
                   if (!e) return;
                   // Stored before the switch, because switch_source reads the source from the
                   // config.
                   e->config.source = m.source;
                   switch_source(*e);
                 },
             },
             msg);
}

std::vector<records::OutputSource> source_choices(const EnginePort& engine,
                                                  const std::vector<InputEntry>& inputs) {
  // Inputs come last and in one block, in the list's own order; source_chips relies on that when
  // it places its dividers. While there is no engine handle the multiviews are left out.
  std::vector<records::OutputSource> out{os::Program{}, os::Preview{}};
  if (auto e = engine.handle()) {
    const auto mvs = e->display().multiviews();
    for (std::size_t i = 0; i < mvs.size(); ++i) out.push_back(os::Multiview{i});
  }
  for (const auto& in : inputs) out.push_back(os::Input{in.shared->id()});
  return out;
}

std::string source_label(const EnginePort& engine, const std::vector<InputEntry>& inputs,
                         const records::OutputSource& source) {
  return std::visit(common::Overloaded{
                        [](const os::Program&) { return std::string("Program"); },
                        [](const os::Preview&) { return std::string("Preview"); },
                        [&](const os::Multiview& m) {
                          if (auto e = engine.handle()) {
                            const auto mvs = e->display().multiviews();
                            if (m.number < mvs.size()) return mvs[m.number].name;
                          }
                          // Used when there is no engine or the multiview is gone. Numbers are
                          // stored from 0 and shown from 1, so number 0 reads "Multiview 1". A
                          // missing input is shown by its id instead, as "#7", since it no longer
                          // has a place in the list.
                          return fmt::format("Multiview {}", m.number + 1);
                        },
                        [&](const os::Input& i) {
                          if (const auto* e = find_input(inputs, i.input)) return e->shared->name();
                          return fmt::format("#{}", i.input);
                        },
                    },
                    source);
}

// Here WHEP and WHIP keep badges of their own, though destination_of puts them under one
// destination.
std::string_view kind_badge(const records::OutputKind& kind) {
  return std::visit(common::Overloaded{
                        [](const ok::Ndi&) { return "NDI"; },
                        [](const ok::Srt&) { return "SRT"; },
                        [](const ok::Rtmp&) { return "STREAM"; },
                        [](const ok::Record&) { return "RECORD"; },
                        [](const ok::DeckLink&) { return "SDI"; },
                        [](const ok::Omt&) { return "OMT"; },
                        [](const ok::Screen&) { return "SCREEN"; },
                        [](const ok::Whep&) { return "WHEP"; },
                        [](const ok::VirtualCam&) { return "WEBCAM"; },
                        [](const ok::Whip&) { return "WHIP"; },
                        [](const ok::St2110&) { return "2110"; },
                    },
                    kind);
}

RecBar rec_bar(const RecView& rec, std::uint32_t finishing) {
  RecBar bar;
  if (rec.elapsed) {
    // 3725 seconds give 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5 seconds, so
    // "01:02:05". Hours aren't wrapped: a run of 100 hours reads "100:00:00".
    const auto s = rec.elapsed->count();
    bar.recording = true;
    bar.button = fmt::format("● REC {:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    bar.text = fmt::format("{} files · {}{}", rec.files, rec.dir,
                           rec.dropped ? fmt::format(" · {} frames dropped", rec.dropped) : "");
  } else {
    bar.button = "● REC ALL";
    // The programme counts as one file on top of the inputs: with three inputs the text is "4
    // files: programme + 3 inputs", and without the programme "3 files: 3 inputs".
    bar.text = fmt::format("{} files: {}{} inputs", rec.inputs + (rec.programme ? 1 : 0),
                           rec.programme ? "programme + " : "", rec.inputs);
  }
  // Set apart from the run's state, because files of an earlier run can still be closing while the
  // bar is idle or a new run goes on.
  if (finishing)
    bar.finishing = fmt::format("finishing {} file{}…", finishing, finishing == 1 ? "" : "s");
  return bar;
}

namespace {

std::optional<std::string> category_of(const Reads& reads, std::uint64_t id) {
  auto it = reads.categories.find(id);
  // Two inputs without a category both give none and so compare as equal, which keeps a divider
  // from appearing between them.
  if (it == reads.categories.end()) return std::nullopt;
  return it->second;
}

std::vector<SourceChip> source_chips(const Reads& reads, const OutputEntry& e) {
  std::vector<SourceChip> chips;
  const auto choices = source_choices(reads.engine, reads.inputs);
  std::map<std::uint64_t, std::size_t> position;
  // The choices' inputs come from this same list, so each of them finds its place here. The chips
  // show that place, counted from 1, and not the id.
  for (std::size_t i = 0; i < reads.inputs.size(); ++i)
    position[reads.inputs[i].shared->id()] = i + 1;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const auto& c = choices[i];
    SourceChip chip;
    // Compared with the stored source, so no chip is lit when that source is no longer among the
    // choices.
    chip.selected = c == e.config.source;
    chip.message = msg::Router{router_msg::SetSource{e.id, c}};
    chip.label =
        std::visit(common::Overloaded{
                       [](const os::Program&) { return std::string("PGM"); },
                       [](const os::Preview&) { return std::string("PVW"); },
                       [](const os::Multiview& m) { return fmt::format("MV{}", m.number + 1); },
                       [&](const os::Input& in) { return fmt::format("{}", position[in.input]); },
                   },
                   c);
    // A divider goes before the first input, where the chip ahead of it isn't an input, and
    // wherever the category differs from the one before. Inputs in categories A, A, B get one
    // before the first and one before the third; with no categories at all only the first remains.
    if (const auto* in = std::get_if<os::Input>(&c); in && i > 0) {
      const auto* prev = std::get_if<os::Input>(&choices[i - 1]);
      chip.divider_before =
          !prev || (!reads.categories.empty() &&
                    category_of(reads, in->input) != category_of(reads, prev->input));
    }
    chips.push_back(std::move(chip));
  }
  return chips;
}

std::pair<std::string, Colour> state_of(const OutputEntry& e) {
  // Without a pipeline the order of the checks decides: an open window wins over an old error, and
  // an error over the note that the output was on air. With a pipeline only its own status is
  // shown.
  if (!e.pipeline) {
    if (e.window) return {"● ON SCREEN", kRed};
    // Printed as stored, since start_output masks a pipeline's error before keeping it. The status
    // error further down comes straight from the pipeline and is masked there.
    if (e.error) return {fmt::format("ERROR {}", *e.error), kRed};
    if (e.was_on_air) return {"READY · was on air", kAmber};
    return {"READY", kGrey};
  }
  return std::visit(
      common::Overloaded{
          [](const outputs::output_state::Starting&) {
            return std::pair{std::string("STARTING"), kAmber};
          },
          [](const outputs::output_state::Running&) {
            return std::pair{std::string("● ON AIR"), kRed};
          },
          [](const outputs::output_state::Stopped&) {
            return std::pair{std::string("STOPPED"), kGrey};
          },
          [&](const outputs::output_state::Error& x) {
            return std::pair{
                fmt::format("ERROR {}", outputs::scrub(x.text, outputs::secrets_of(e.config))),
                kRed};
          },
      },
      e.pipeline->status());
}

}  // namespace

// Builds the panel afresh from what it is given and changes nothing. Each card carries finished
// messages for its buttons and chips, so whatever draws it has only to send them on.
Panel view(const Reads& reads) {
  Panel p;
  std::size_t running = 0;
  for (const auto& e : reads.outputs) {
    Card c;
    c.id = e.id;
    c.active = active(e);
    // Adds 1 for an active entry and 0 otherwise, so the header's "running" also includes a
    // pipeline that is starting or in error.
    running += c.active;
    std::tie(c.state, c.state_colour) = state_of(e);
    c.badge = std::string(kind_badge(e.config.kind));
    c.name = e.name;
    // A recording that found its file taken writes another one: the row names the one written.
    c.label = outputs::output_config::label(e.pipeline ? e.pipeline->config() : e.config);
    c.auto_start = e.auto_start;
    // Windows and idle entries have no pipeline and so no counters line.
    if (e.pipeline) {
      const auto n = e.pipeline->counters();
      c.counters = fmt::format("{} frames · {} dropped", n.frames, n.dropped);
    }
    if (!std::holds_alternative<ok::Screen>(e.config.kind))
      c.audio = "AUDIO " +
                audio_buses::audio_choice_label(reads.mixer, reads.inputs, e.config.audio).label;
    // Removing is offered only while idle. A window's CLOSE sends the same Stop as a pipeline,
    // since stop_output tells the two apart, and START keeps the card's default green accent.
    if (c.active) {
      c.run_button = e.window ? "CLOSE" : "STOP";
      c.run_accent = kRed;
      c.run = msg::Router{router_msg::Stop{e.id}};
    } else {
      c.run_button = "START";
      c.run = msg::Router{router_msg::Start{e.id}};
      c.remove = msg::Router{router_msg::Remove{e.id}};
    }
    c.edit = msg::Router{router_msg::Edit{e.id}};
    c.sources = source_chips(reads, e);
    c.source_label = source_label(reads.engine, reads.inputs, e.config.source);
    p.cards.push_back(std::move(c));
  }
  p.header = fmt::format("{} · {} running", reads.outputs.size(), running);
  if (reads.outputs.empty()) p.empty = std::string(kNoOutputs);
  p.rec = rec_bar(reads.rec, reads.finishing);
  return p;
}

}  // namespace router
}  // namespace qv::ui

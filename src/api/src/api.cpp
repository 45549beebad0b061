// The service record, the command road and the GUI hand-off.
#include "qv/api/api.hpp"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "qv/access/access.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "record.hpp"

namespace qv::api {

namespace {
// Set once per thread by mark_ui_thread() and not cleared afterwards. hand_to_gui() reads it,
// because the GUI thread would otherwise block waiting for an answer that it has to give itself.
thread_local bool on_ui_thread = false;
// The count also goes into the timeout text as seconds, so a change of unit here changes that
// message too.
constexpr auto gui_wait = std::chrono::seconds(15);
}  // namespace

void mark_ui_thread() { on_ui_thread = true; }

std::string reply_text(const Reply& reply) {
  return std::visit(common::Overloaded{
                        [](const reply::Ok&) { return std::string("OK"); },
                        [](const reply::Json& j) {
                          auto text = json::to_compact_text(j.value);
                          return text ? *text : std::string("null");
                        },
                        [](const reply::Text& t) { return t.text; },
                    },
                    reply);
}

// ---- the one-answer channel --------------------------------------------------------------

struct ReplySender::Slot {
  std::mutex mutex;
  std::condition_variable cv;
  // Two levels: an empty outer optional means no answer yet, a present answer that is empty means
  // success, and a present answer with text is the error.
  std::optional<GuiAnswer> answer;  // guarded by mutex
  // Set only when the sender goes away without an answer, so at most one of `answer` and `dropped`
  // ever holds.
  bool dropped = false;             // guarded by mutex
};

ReplySender::ReplySender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
// The moved-from sender is left with a null slot, so its destructor's drop() does nothing and the
// waiter isn't told that the sender is gone.
ReplySender::ReplySender(ReplySender&&) noexcept = default;
ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    // The slot about to be replaced may still have a waiter; releasing it first wakes that waiter
    // at once instead of leaving it to run into its deadline.
    drop();
    slot_ = std::move(other.slot_);
  }
  return *this;
}
ReplySender::~ReplySender() { drop(); }
// Ends the channel without an answer. An answer already stored stays valid, and calling this again
// on the same slot changes nothing.
void ReplySender::drop() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  if (!slot_->answer) slot_->dropped = true;
  slot_->cv.notify_all();
}
void ReplySender::done() { send(GuiAnswer{}); }
void ReplySender::error(std::string text) { send(GuiAnswer{std::move(text)}); }
// The first answer wins. The slot is released afterwards, so a second send() or the destructor
// finds nothing to do.
void ReplySender::send(GuiAnswer answer) {
  if (!slot_) return;
  {
    // The inner block ends the lock before `slot_.reset()`, which may destroy the slot: its mutex
    // must not be destroyed while held.
    std::lock_guard lock(slot_->mutex);
    if (!slot_->answer && !slot_->dropped) slot_->answer = std::move(answer);
    slot_->cv.notify_all();
  }
  slot_.reset();
}

namespace detail {

// Hands the action to the GUI and turns the one-answer channel into a Result. Other threads block
// until the answer, the loss of the sender or the deadline; the GUI thread doesn't wait.
Result hand_to_gui(const Api& api, GuiAction action) {
  if (!api.gui_hook) return std::unexpected(std::string("the switcher didn't answer (closing?)"));
  if (on_ui_thread) {
    // No sender goes along, so OK here means only that the action was handed over; a later failure
    // doesn't reach this caller.
    api.gui_hook(std::move(action), std::nullopt);
    return reply::Ok{};
  }
  WaitClock clock;
  {
    // The clock is copied under its mutex and called without it, so replacing the clock affects
    // later waits but not one already running.
    std::lock_guard lock(api.clock_mutex);
    clock = api.wait_clock;
  }
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  // The wait is counted from the hand-over, before the GUI can see the action.
  const auto deadline = clock() + gui_wait;
  // Shared with the sender: after a timeout the slot lives on as long as the sender does, and a
  // late answer is written there unread.
  auto slot = std::make_shared<ReplySender::Slot>();
  api.gui_hook(std::move(action), ReplySender(slot));
  std::unique_lock lock(slot->mutex);
  // The state is tested before the first wait, since the hook may have answered or dropped the
  // sender before returning. Testing it again after each wake also covers spurious wake-ups.
  while (!slot->answer && !slot->dropped) {
    const auto now = clock();
    if (now >= deadline)
      return std::unexpected(fmt::format(
          "the switcher didn't answer within {} s (it may still happen)", gui_wait.count()));
    // Short slices, so a clock that a test moves is seen without waiting the real time.
    const auto left = std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                    std::chrono::milliseconds(20));
    slot->cv.wait_for(lock, left);
  }
  if (!slot->answer) return std::unexpected(std::string("the switcher didn't answer (closing?)"));
  if (*slot->answer) return std::unexpected(**slot->answer);
  return reply::Ok{};
}

engine::InputPtr find_input(const engine::Engine& engine, std::uint64_t id) {
  for (auto& in : engine.lineup().inputs())
    if (in->id() == id) return in;
  return nullptr;
}

std::string no_input(std::uint64_t id) { return fmt::format("no input #{}", id); }

// Null when the engine's audio is absent or isn't an EngineMixer. The pointer is borrowed and
// doesn't keep the mixer alive.
const audio::AudioEngine* mixer_of(const engine::Engine& engine) {
  const auto* m = dynamic_cast<const audio::EngineMixer*>(engine.audio().get());
  return m ? &m->mixer() : nullptr;
}

audio::AudioView audio_view(const engine::Engine& engine) {
  const auto* m = mixer_of(engine);
  // Without such a mixer the view is empty, so a parse context built from it simply has no strips
  // and no buses.
  if (!m) return {};
  return m->settings_view();
}

std::string lower_ascii(std::string_view text) { return common::ascii_lower(text); }

}  // namespace detail

// ---- the service --------------------------------------------------------------------------

ApiService ApiService::make(const engine::Engine& engine, GuiHook hook, ApiServices services) {
  auto api = std::make_shared<Api>();
  // Held weakly, so the service doesn't keep the engine running. Users take a strong handle
  // through strong() and report `engine_stopped` when there is none.
  api->engine = engine::WeakEngine(engine);
  api->gui_hook = std::move(hook);
  api->services = std::move(services);
  return ApiService(std::move(api));
}

namespace {
// Does nothing for an absent value or one that isn't an object; members that aren't there are
// skipped.
void erase_members(std::optional<json::Value>& value, std::initializer_list<const char*> members) {
  if (!value || !value->native().is_object()) return;
  for (const char* m : members) value->native().erase(m);
}
// The context without what moves by itself from tick to tick (the timecode, the clocks' figures,
// the outputs' and the recording's counters, the reference's error): the part whose change a
// document made before it must not outlive.
ApiContext steady_part(ApiContext c) {
  // `c` is a copy, so blanking its fields leaves the caller's context whole. A new field that
  // changes by itself has to be blanked here too, or each of its ticks counts as a real change in
  // set_context().
  c.timecode.clear();
  for (auto& o : c.outputs) o.frames = o.dropped = 0;
  erase_members(c.recording, {"seconds", "dropped"});
  erase_members(c.reference, {"error_us", "detail"});
  erase_members(c.clocks, {"lines"});
  if (c.clocks && c.clocks->native().is_object())
    if (auto s = c.clocks->native().find("segments");
        s != c.clocks->native().end() && s->is_array())
      for (auto& e : *s)
        if (e.is_object()) e.erase("elapsed");
  return c;
}
}  // namespace

void ApiService::set_context(ApiContext context) const {
  // Made before the lock is taken, so readers of the context aren't held up by this copying.
  auto steady = steady_part(context);
  std::unique_lock lock(api_->context_mutex);
  if (api_->context == context) return;
  // Example: if only the recording's `seconds` goes from 12 to 13, the contexts differ but their
  // steady parts are equal, so the new context is stored and changed() isn't called.
  const bool moved = steady != api_->steady_context;
  std::swap(api_->context, context);
  std::swap(api_->steady_context, steady);
  lock.unlock();
  // A change of only the ticking figures shows in the documents made from the next tick on, as
  // the engine's own do.
  if (moved) api_->changed();
  // The old context is dropped here, outside the lock.
}

ApiContext ApiService::context_copy() const {
  std::shared_lock lock(api_->context_mutex);
  return api_->context;
}

void ApiService::set_access(std::shared_ptr<access::Access> access) const {
  if (!access) return;
  std::lock_guard lock(api_->access_mutex);
  // The first access object given stays for the life of the record; later ones are ignored, as is
  // a null one.
  if (!api_->access) api_->access = std::move(access);
}

std::shared_ptr<access::Access> ApiService::access() const {
  std::lock_guard lock(api_->access_mutex);
  return api_->access;
}

// An empty clock brings back the steady clock, which hand_to_gui() falls back to.
void ApiService::set_wait_clock(WaitClock clock) const {
  std::lock_guard lock(api_->clock_mutex);
  api_->wait_clock = std::move(clock);
}

namespace {

// The parse context gathered part by part as the line asks for it: a CUT or a STATE reads
// nothing of it, where gathering all of it (every input, the mixer's view) cost a TCP CUT more
// than its own run.
class LazyContext {
 public:
  // Holds a strong handle, so the engine can't go away between two parts gathered for the same
  // line.
  explicit LazyContext(engine::Engine engine) : engine_(std::move(engine)) {}

  // Fills the missing parts and returns the same context each time, so references from earlier
  // calls see the later parts as well.
  const ParseContext& get(unsigned parts) {
    namespace part = context_part;
    // A sub-mix's transition is looked up for the inputs as they were gathered.
    if (parts & part::sub_mixes) parts |= part::inputs;
    // Parts already gathered must drop out, as the inputs and bus names are appended and would
    // appear twice. Example: asking for inputs and fps (9) with inputs filled (1) leaves 8, so
    // only the rate is read.
    parts &= ~filled_;
    if (parts & part::inputs) {
      for (const auto& in : engine_.lineup().inputs())
        ctx_.inputs.push_back(InputEntry{in->id(), in->uid(), in->name(), in->spec(), in->key()});
    }
    if (parts & part::sub_mixes) {
      auto settings = engine_.settings();
      for (const auto& in : ctx_.inputs)
        if (auto mix = settings.sub_mix(in.id))
          ctx_.sub_mix_transitions.emplace(in.id, mix->state.transition);
    }
    if (parts & part::switcher) ctx_.switcher = engine_.switcher().state();
    if (parts & part::audio) {
      // Strips, buses and the master chain come from one view, so they belong to the same moment.
      const auto view = detail::audio_view(engine_);
      for (const auto& strip : view.strips) {
        ctx_.strip_mutes.emplace(strip.id, strip.settings.mute);
        ctx_.strip_chains.emplace(strip.id, strip.settings.dsp);
      }
      for (const auto& bus : view.buses) ctx_.bus_names.push_back(bus.name);
      ctx_.master_chain = view.master_dsp;
    }
    if (parts & part::fps) {
      const auto& rate = engine_.config().format.rate;
      // The cast comes before the division to keep fractional rates: 30000/1001 gives about 29.97,
      // not 29. A zero denominator gives 25.
      ctx_.fps = rate.den ? static_cast<double>(rate.num) / rate.den : 25.0;
    }
    filled_ |= parts;
    return ctx_;
  }
  // Leaves the context moved-from while `filled_` still claims its parts, so get() must not be
  // called afterwards.
  ParseContext take() && { return std::move(ctx_); }

 private:
  engine::Engine engine_;
  ParseContext ctx_;
  unsigned filled_ = 0;
};

constexpr unsigned all_parts = context_part::inputs | context_part::switcher | context_part::audio |
                               context_part::fps | context_part::sub_mixes;

// The line parsed against the running engine, gathering only what it reads.
std::expected<text::ParseResult, std::string> parse_live(const Api& api, std::string_view line) {
  // The outer error means the engine has stopped; the inner result is the parser's own. Callers
  // have to check both, then whether there is a command at all.
  auto engine = api.strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  LazyContext lazy(std::move(*engine));
  const ContextSource source = [&lazy](unsigned parts) -> const ParseContext& {
    return lazy.get(parts);
  };
  return text::parse_command(line, source);
}

}  // namespace

std::expected<ParseContext, std::string> ApiService::parse_context() const {
  auto engine = api_->strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  LazyContext lazy(std::move(*engine));
  lazy.get(all_parts);
  return std::move(lazy).take();
}

std::expected<void, std::string> ApiService::authorise(const Who& who, const ApiCommand& command) {
  const auto required = command.required_role();
  // Compares roles by their order, so the Role values must stay sorted from least to most
  // powerful.
  if (who.role >= required) return {};
  return std::unexpected(fmt::format("not allowed: that needs {} ({} is {})", role_name(required),
                                     access::caller_text(who.caller), role_name(who.role)));
}

void ApiService::set_production_waiting(std::optional<std::string> why) const {
  {
    std::lock_guard lock(api_->waiting_mutex);
    // An empty `why` ends the waiting and lets changing commands through again. The block releases
    // the mutex before changed() is called.
    api_->production_waiting = std::move(why);
  }
  api_->changed();
}

namespace {

// Scripts and triggers started by a client carry who started them, for the role their lines
// run with.
void stamp_starter(ApiCommand& command, const Who& who) {
  auto* app = std::get_if<api_command::App>(&command.value);
  if (!app) return;
  if (auto* run = std::get_if<app_request::RunScript>(&app->request))
    run->started_by = who;
  else if (auto* fire = std::get_if<app_request::FireTrigger>(&app->request))
    fire->started_by = who;
}

// An Admin's OUTPUTS shows the WHEP viewer tokens that every other caller sees masked.
std::optional<Result> admin_outputs(const ApiService& service, const Who& who,
                                    const ApiCommand& command) {
  // No value means the command isn't this special case and takes the normal road through
  // execute().
  const auto* q = std::get_if<api_command::Query>(&command.value);
  if (!q || q->kind != QueryKind::Outputs || who.role < Role::Admin) return std::nullopt;
  auto listing = service.outputs_list(true);
  if (!listing) return Result(std::unexpected(listing.error()));
  return Result(reply::Json{std::move(*listing)});
}

}  // namespace

std::expected<void, std::string> ApiService::admit(const Who& who, ApiCommand& command) const {
  // The role is checked first, so a caller who lacks it gets that refusal even while a production
  // is opening. Commands that need no more than Viewer skip the waiting check and keep working
  // meanwhile.
  if (auto ok = authorise(who, command); !ok) return ok;
  if (command.required_role() > Role::Viewer) {
    // A command run now would be undone when the production lands.
    std::lock_guard lock(api_->waiting_mutex);
    if (api_->production_waiting) return std::unexpected(*api_->production_waiting);
  }
  // This changes the command itself, so the object that was admitted has to be the one that is
  // run.
  stamp_starter(command, who);
  return {};
}

std::expected<std::optional<ApiCommand>, std::string> admit_line(const ApiService& service,
                                                                 std::string_view line,
                                                                 const Who& who) {
  // Parses, then admits, without running. The result is an error, an empty optional for a line
  // with nothing to do, or a command ready for run_admitted().
  const auto& api = *service.record();
  auto live = parse_live(api, line);
  if (!live) return std::unexpected(live.error());
  auto& parsed = *live;
  if (!parsed) {
    // While a production opens, its inputs are not all in place: a name or number that finds
    // none may be one on its way, so the line is asked again later like any change.
    std::lock_guard lock(api.waiting_mutex);
    if (api.production_waiting) return std::unexpected(*api.production_waiting);
    return std::unexpected(parsed.error());
  }
  if (!*parsed) return std::optional<ApiCommand>{};
  if (auto ok = service.admit(who, **parsed); !ok) return std::unexpected(ok.error());
  return std::move(*parsed);
}

// Expects a command that admit() has passed; it checks neither the role nor the waiting production
// itself. `who` only decides which OUTPUTS listing is given.
Result run_admitted(const ApiService& service, ApiCommand command, const Who& who) {
  if (auto listing = admin_outputs(service, who, command)) return std::move(*listing);
  return service.execute(std::move(command));
}

// The full road for a client's line. An empty optional in the result means the line held nothing
// to do, which differs from an OK reply.
LineResult ApiService::run_line(std::string_view line, const Who& who) const {
  auto admitted = admit_line(*this, line, who);
  if (!admitted) return std::unexpected(admitted.error());
  if (!*admitted) return std::optional<Reply>{};
  auto r = run_admitted(*this, std::move(**admitted), who);
  if (!r) return std::unexpected(r.error());
  return std::optional<Reply>(std::move(*r));
}

Result ApiService::run_command(ApiCommand command, const Who& who) const {
  if (auto ok = admit(who, command); !ok) return std::unexpected(ok.error());
  if (auto listing = admin_outputs(*this, who, command)) return std::move(*listing);
  return execute(std::move(command));
}

// Takes no `Who` and so doesn't go through admit(): no role or waiting production is looked at
// here, and no starter is stamped. A blank line or comment gives an empty string.
std::expected<std::string, std::string> ApiService::run_line_text(std::string_view line) const {
  auto live = parse_live(*api_, line);
  if (!live) return std::unexpected(live.error());
  auto& parsed = *live;
  if (!parsed) return std::unexpected(parsed.error());
  if (!*parsed) return std::string();
  auto r = execute(std::move(**parsed));
  if (!r) return std::unexpected(r.error());
  return reply_text(*r);
}

std::expected<std::string, std::string> ApiService::run_script_line(std::string_view line) const {
  return run_line_text(line);
}

// Parses without running. Names are resolved against the running engine, so the same line may pass
// now and fail once an input is gone; blank lines and comments pass.
std::expected<void, std::string> ApiService::check_line(std::string_view line) const {
  auto live = parse_live(*api_, line);
  if (!live) return std::unexpected(live.error());
  auto& parsed = *live;
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

// ---- hosts ----------------------------------------------------------------------------------

namespace {
class Host final : public CommandHost {
 public:
  Host(ApiService service, bool script) : service_(std::move(service)), script_(script) {}
  std::expected<std::string, std::string> run(std::string_view line) override {
    return script_ ? service_.run_script_line(line) : service_.run_line_text(line);
  }
  std::expected<json::Value, std::string> state() override { return service_.state_for_ui(); }
  std::expected<json::Value, std::string> tally() override { return service_.tally_json(); }

 private:
  ApiService service_;
  bool script_;
};
}  // namespace

std::shared_ptr<CommandHost> script_host(ApiService service) {
  return std::make_shared<Host>(std::move(service), true);
}
std::shared_ptr<CommandHost> rules_host(ApiService service) {
  return std::make_shared<Host>(std::move(service), false);
}

namespace {
class StartedHost final : public CommandHost {
 public:
  StartedHost(ApiService service, Who who) : service_(std::move(service)), who_(std::move(who)) {}
  std::expected<std::string, std::string> run(std::string_view line) override {
    // Each line goes through run_line() with the starter's role, so a script's lines can be
    // refused one by one, and wait for an opening production like the starter's own.
    auto r = service_.run_line(line, who_);
    if (!r) return std::unexpected(r.error());
    return *r ? reply_text(**r) : std::string();
  }
  std::expected<json::Value, std::string> state() override { return service_.state_for_ui(); }
  std::expected<json::Value, std::string> tally() override { return service_.tally_json(); }

 private:
  ApiService service_;
  Who who_;
};
}  // namespace

std::shared_ptr<CommandHost> started_host(ApiService service, Who who) {
  return std::make_shared<StartedHost>(std::move(service), std::move(who));
}

// ---- the ID rewrite ------------------------------------------------------------------------

namespace {
// Walks the whole document in place. Example: with 7 mapped to "cam", {"Input": 7} becomes
// {"Input": "cam"}, at any depth.
void rewrite_ids(nlohmann::json& j, const std::unordered_map<std::uint64_t, std::string>& ids) {
  if (j.is_array()) {
    for (auto& e : j) rewrite_ids(e, ids);
  } else if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto& v = it.value();
      // The JSON library keeps signed and unsigned integers apart, so a non-negative ID may arrive
      // as either. Negative numbers and fractions are left alone.
      const bool whole =
          v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
      if ((it.key() == "input" || it.key() == "Input") && whole) {
        // An ID missing from the map falls through to the recursion, which leaves a plain number
        // as it is.
        if (auto f = ids.find(v.get<std::uint64_t>()); f != ids.end()) {
          v = f->second;
          continue;
        }
      }
      rewrite_ids(v, ids);
    }
  }
}
}  // namespace

void text_input_ids(json::Value& value, const std::unordered_map<std::uint64_t, std::string>& ids) {
  rewrite_ids(value.native(), ids);
}

}  // namespace qv::api

/*
 * Starts the replay, camera, script and control-surface services and carries out what is asked of
 * them. start_before_api puts replay and cameras into the services the API is built with, while
 * start_after_api needs app.api, because the script and rule hosts are made from it. Both keep a
 * service that is already set, so a caller can put in its own beforehand. Requests that fail leave
 * their error in app.status. The replay and camera steps compare the services with the App's
 * inputs, tab and preview and correct what has changed, and shutdown stops scripts, rules and
 * replay.
 */
#include "core/app_services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/app.hpp"
#include "core/message.hpp"
#include "panels/automation/commands.hpp"
#include "panels/automation/control_ui.hpp"
#include "panels/automation/script_service.hpp"
#include "panels/replay/replay_service.hpp"
#include "qv/api/text.hpp"
#include "qv/common/text.hpp"
#include "qv/control/bindings.hpp"
#include "qv/control/hub.hpp"
#include "qv/platform/log.hpp"
#include "qv/ptz/api_controller.hpp"
#include "qv/replay/replay.hpp"
#include "qv/script/rules.hpp"
#include "qv/script/runner.hpp"

namespace qv::ui {

namespace {

// The hub's LEDs as the refresh lights them.
class HubService final : public ControlHub {
 public:
  explicit HubService(control::Hub hub) : hub_(std::move(hub)) {}
  void send_feedback(const records::Control& control, std::uint8_t value) override {
    hub_.set_led(control, value);
  }
  std::vector<control::SurfaceDevice> devices() const override { return hub_.devices(); }

 private:
  control::Hub hub_;
};

// The process's camera controller behind the window and the control API.
class PtzCameras final : public Cameras {
 public:
  // Members are initialised in the order they are declared, so ptz_ takes its copy before the
  // pointer is moved into the API controller. Swapping the two fields would leave ptz_ null.
  explicit PtzCameras(std::shared_ptr<ptz::Ptz> ptz)
      : ptz_(ptz), api_(ptz::api_controller(std::move(ptz))) {}
  std::expected<void, std::string> execute(std::uint64_t input, const api::PtzOp& op) override {
    return api_->execute(input, op);
  }
  std::expected<void, std::string> move_input(std::uint64_t input, std::optional<float> pan,
                                              std::optional<float> tilt) override {
    return api_->move_input(input, pan, tilt);
  }
  void set_preset_name(std::uint64_t input, std::uint32_t slot, std::string name) override {
    api_->set_preset_name(input, slot, std::move(name));
  }
  std::optional<records::PtzConfig> config(std::uint64_t input) const override {
    return api_->config(input);
  }
  std::expected<void, std::string> configure(std::uint64_t input,
                                             std::optional<records::PtzConfig> config,
                                             std::optional<api::PtzLink> link) override {
    return api_->configure(input, std::move(config), std::move(link));
  }
  std::vector<std::uint64_t> camera_inputs() const override { return api_->camera_inputs(); }
  std::optional<api::PtzStatus> status(std::uint64_t input) const override {
    return api_->status(input);
  }
  // Goes straight to the camera object; the other calls pass through the API's controller.
  void stop_if_moving(std::uint64_t input) override { ptz_->stop_if_moving(input); }

 private:
  std::shared_ptr<ptz::Ptz> ptz_;
  std::shared_ptr<api::PtzController> api_;
};

std::vector<ReplayInput> named_inputs(const App& app) {
  std::vector<ReplayInput> out;
  for (const auto& e : app.inputs) out.emplace_back(e.shared->id(), e.shared->name());
  return out;
}

// The camera an input stands for: a shot's camera, else the input itself.
std::uint64_t camera_of(const App& app, std::uint64_t id) {
  // Without an API no shot can be looked up, and the id stands for itself. With one, a shot 12 of
  // camera 3 gives 3.
  if (app.api)
    if (auto shot = app.api->ptz_camera(id)) return shot->first;
  return id;
}

}  // namespace

std::function<void(const records::Control&, float)> control_forwarder(
    std::shared_ptr<Sender> sender) {
  // Hub threads post one at a time, so each control's moves reach the GUI in their order.
  auto mutex = std::make_shared<std::mutex>();
  // std::function needs a copyable callable and a mutex can't be copied, so the lock sits behind a
  // shared pointer, and copies of the forwarder share it. With a null sender the moves are
  // dropped.
  return [sender = std::move(sender), mutex](const records::Control& control, float value) {
    std::lock_guard lock(*mutex);
    if (sender) (void)sender->post(msg::ControlSurfaceMoved{control, value});
  };
}

namespace app_services {

std::shared_ptr<Cameras> cameras(std::shared_ptr<ptz::Ptz> ptz) {
  return std::make_shared<PtzCameras>(std::move(ptz));
}

void start_before_api(App& app, const engine::Engine& engine, api::ApiServices& services) {
  if (!app.services.replay) {
    auto manager = replay::Replay::create(engine, app.config.replay);
    // Made the process-wide manager as well, so code that reaches replay through the global uses
    // the same one as the App's service.
    replay::set_global(manager);
    app.services.replay = std::make_shared<ReplayService>(manager, engine);
  }
  // Runs even when the service was already set. A service that isn't a ReplayService leaves
  // services.replay untouched. The lambda holds the shared pointer, so the store lives as long as
  // the API can ask for it.
  if (auto store = std::dynamic_pointer_cast<ReplayService>(app.services.replay))
    services.replay = [store] { return std::static_pointer_cast<api::ReplayStore>(store); };
  if (!app.services.ptz) app.services.ptz = cameras(ptz::Ptz::global());
  services.ptz = app.services.ptz;
}

void start_after_api(App& app, AppDeps& deps) {
  // The Python allowance is set before the rules start, and the rules write to the scripts' own
  // log, which is taken before both objects are moved into the service.
  if (!app.services.scripts && app.api) {
    auto scripts = script::Scripts::start(api::script_host(*app.api));
    scripts.set_allow_python(app.config.allow_python);
    auto rules = script::Rules::start(api::rules_host(*app.api), scripts.shared_log());
    app.services.scripts = std::make_shared<ScriptService>(std::move(scripts), std::move(rules));
  }
  // The hub's settings are moved out of deps, so they serve for one start.
  if (!app.services.control_hub && deps.control_hub) {
    auto forward = control_forwarder(app.sender);
    auto hub =
        control::Hub::start([forward](control::ControlEvent e) { forward(e.control, e.value); },
                            std::move(*deps.control_hub));
    app.services.control_hub = std::make_shared<HubService>(std::move(hub));
  }
}

namespace {
// A start asked for by a client runs with that client's role, never more.
template <class Request>
std::shared_ptr<script::ScriptHost> started_host(const App& app, const Request& request) {
  // A null host means that no client asked for the start, or that there is no API to look its role
  // up in. The run or the firing is then given no client's host.
  if (!request.started_by || !app.api) return nullptr;
  return api::started_host(*app.api, *request.started_by);
}
}  // namespace

void run_script(App& app, const api::app_request::RunScript& request) {
  if (!app.services.scripts) return;
  if (auto r = app.services.scripts->run(request.name, request.args, started_host(app, request));
      !r)
    app.status = fmt::format("Script: {}", r.error());
}

void stop_script(App& app, const api::app_request::StopScript& request) {
  if (!app.services.scripts) return;
  if (auto r = app.services.scripts->stop(request.name); !r)
    app.status = fmt::format("Script: {}", r.error());
}

void fire_trigger(App& app, const api::app_request::FireTrigger& request) {
  if (!app.services.scripts) return;
  if (auto r = app.services.scripts->fire_rule(request.name, started_host(app, request)); !r)
    app.status = fmt::format("Trigger: {}", r.error());
}

void enable_trigger(App& app, const api::app_request::EnableTrigger& request) {
  if (!app.services.scripts) return;
  if (auto r = app.services.scripts->enable_rule(request.name, request.on); !r)
    app.status = fmt::format("Trigger: {}", r.error());
}

void replay(App& app, const api::app_request::Replay& request) {
  if (!app.services.replay) {
    app.status = "replay: replay isn't available";
    return;
  }
  // Channel B is player 1; any other value acts on player 0.
  const std::size_t player = request.channel == api::ReplayChannel::B ? 1 : 0;
  if (auto error = app.services.replay->act(player, request.action, named_inputs(app))) {
    app.status = fmt::format("replay: {}", *error);
    return;
  }
  // A success clears just the status that an earlier replay failure left. A text such as "PTZ:
  // ..." stays.
  if (app.status && app.status->starts_with("replay:")) app.status.reset();
}

void run_text(App& app, std::string_view label, std::string_view text) {
  commands::run_text(app.panel_context(), label, text);
}

void replay_recorders(App& app) {
  if (!app.services.replay) return;
  // An input that still exists passes its present name on as the label, which is how a rename
  // reaches the recorder. One that is gone has its recording switched off.
  for (auto id : app.services.replay->recorded_inputs()) {
    if (const auto* e = app.find_input(id))
      app.services.replay->set_label(id, e->shared->name());
    else
      (void)app.services.replay->set_recording(id, "", false);
  }
}

void replay_previews(App& app) {
  // Away from the Replay tab no pictures are asked for, and those already held are left as they
  // are.
  if (!app.services.replay || app.tab != Tab::Replay) return;
  app.services.replay->request_previews(app.replay.player);
  const auto pictures = app.services.replay->previews();
  // Angles that sent no picture this time are dropped first, so the map doesn't keep pictures of
  // inputs that are gone.
  std::erase_if(app.replay.previews, [&](const auto& entry) {
    return std::none_of(pictures.begin(), pictures.end(),
                        [&](const auto& p) { return p.input == entry.first; });
  });
  for (const auto& p : pictures) {
    auto it = app.replay.previews.find(p.input);
    // The same frame as last time keeps its entry and its identity, so an unchanged picture isn't
    // uploaded again.
    if (it != app.replay.previews.end() && it->second.stamp == p.frame) continue;
    // A new identity makes the renderer upload the picture instead of reusing the old one.
    app.replay.previews[p.input] = {p.frame, ++app.replay.preview_images, p};
  }
}

void release_cameras(App& app) {
  if (!app.services.ptz) return;
  // The ids come as a vector of their own, so configuring a camera away inside the loop doesn't
  // disturb the iteration. Two empty values take away both the config and the link.
  for (auto id : app.services.ptz->camera_inputs())
    if (!app.find_input(id)) (void)app.services.ptz->configure(id, std::nullopt, std::nullopt);
}

// Acts on a change of preview source: it first stops the camera being left, then recalls the
// preset of the shot being entered, unless that camera is on air.
void camera_follow(App& app) {
  namespace bs = common::bus_source;
  const auto now = app.engine_state.preview;
  // Stored before any early return, so a change seen while there is no camera service isn't acted
  // on later. On the first call there is no old value, and the preview counts as changed.
  const auto old = std::exchange(app.ptz.last_preview, now);
  if (old && now == *old) return;
  auto& ptz = app.services.ptz;
  if (!ptz) return;
  const auto* was = old ? std::get_if<bs::Input>(&*old) : nullptr;
  const auto* is = std::get_if<bs::Input>(&now);
  if (was) {
    // Going from shot 12 to shot 13, both of camera 3, gives 3 twice and nothing stops. Going on
    // to another camera's shot, or to a source that isn't an input, stops camera 3.
    const auto camera = camera_of(app, was->id);
    // Between two shots of one camera, or a camera and its shot, it keeps moving to the next.
    if (!is || camera_of(app, is->id) != camera) ptz->stop_if_moving(camera);
  }
  if (!is || !app.api) return;
  const auto shot = app.api->ptz_camera(is->id);
  // An input that isn't a shot, or a shot whose camera has no config, has nothing to recall.
  if (!shot || !ptz->config(shot->first)) return;
  const auto programme = app.engine->tally().first;
  // A recall would move the picture viewers are watching, so a camera in the programme tally stays
  // put and the status line says why.
  if (std::find(programme.begin(), programme.end(), shot->first) != programme.end()) {
    const auto* cam = app.find_input(shot->first);
    const auto* input = app.find_input(is->id);
    app.status = fmt::format("PTZ: {} is on air, so it isn't moving to {}",
                             cam ? cam->shared->name() : std::string(),
                             input ? input->shared->name() : std::string());
    return;
  }
  // The shot is a pair: first is the camera's input id, second the preset to recall.
  if (auto r = ptz->execute(shot->first, api::ptz_op::Recall{shot->second}); !r)
    app.status = fmt::format("PTZ: {}", r.error());
}

void shutdown(App& app) {
  // Scripts and rules are told to stop before the replay service shuts down, since both can send
  // it commands.
  if (app.services.scripts) {
    (void)app.services.scripts->stop(std::nullopt);
    app.services.scripts->stop_rules();
  }
  if (app.services.replay) app.services.replay->shutdown();
}

}  // namespace app_services
}  // namespace qv::ui

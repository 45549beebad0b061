/*
 * Adapts the engine to the interface the App works through, mostly by passing each call to the
 * engine's switcher, lineup, settings or display. Adding an input does more: it builds an opener
 * from the current WHIP admission and zero-copy setting, opens the source, puts it in the lineup
 * and notes its spec on the new input. Calls the adapter doesn't override fall to the interface's
 * defaults, many of which reach the engine through handle().
 */
#include <fmt/format.h>

#include "core/services.hpp"
#include "panels/inputs/graphics.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/media.hpp"

namespace qv::ui {

namespace {

class EngineAdapter final : public EnginePort {
 public:
  explicit EngineAdapter(engine::Engine e) : engine_(std::move(e)) {}

  void command(const common::Command& cmd) override { engine_.switcher().command(cmd); }
  common::SwitcherState state() const override { return engine_.switcher().state(); }
  std::vector<engine::InputPtr> inputs() const override { return engine_.lineup().inputs(); }
  std::expected<std::uint64_t, std::string> add_input(const std::string& spec) override {
    // Only outside sources: the App makes every other kind through its control API service.
    auto source =
        source_opener(whip_admission_, engine_.zero_copy())(spec, engine_.lineup().inputs().size());
    // The opener is made anew for each input, so a changed admission counts from the next one on.
    // The number of inputs so far goes along as the new source's index.
    if (!source) return std::unexpected(source.error());
    auto id = engine_.lineup().add_input(std::move(*source));
    if (!id) return id;
    // The lineup answers with an id, so the input is searched for again to record the spec it was
    // made from.
    for (const auto& input : engine_.lineup().inputs())
      if (input->id() == *id) input->set_spec(spec);
    return id;
  }
  void set_whip_admission(sources::WhipAdmission admission) override {
    whip_admission_ = std::move(admission);
  }
  void remove_inputs(std::uint64_t id) override { engine_.lineup().remove_inputs(id); }
  void rename_input(std::uint64_t id, const std::string& name) override {
    engine_.lineup().rename_input(id, name);
  }
  void set_input_key(std::uint64_t id, std::optional<common::ChromaKey> key) override {
    engine_.settings().set_key(id, key);
  }
  void set_ftb_fades_sound(bool on) override { engine_.display().set_flag(on); }
  void set_follow_video(bool) override {
    // The mixer follows the video levels the render loop hands it; the switch comes with the
    // audio panel.
  }
  bool is_running() const override { return engine_.is_running(); }
  engine::EngineStats stats() const override { return engine_.stats(); }
  std::optional<std::pair<double, double>> clip_range(std::uint64_t id) const override {
    for (const auto& input : engine_.lineup().inputs())
      if (input->id() == id) return clip_range_of(*input);
    return std::nullopt;
  }
  common::TallyLists tally() const override { return engine_.switcher().tally(); }
  std::optional<Colour> sample_colour(std::uint64_t id, double x, double y) override {
    return ui::sample_colour(engine_.pictures(), id, x, y);
  }

 private:
  // Returns a copy of the engine object. The interface's default setters act on such copies, which
  // works because copies refer to the same engine.
  std::optional<engine::Engine> handle() const override { return engine_; }

 private:
  engine::Engine engine_;
  sources::WhipAdmission whip_admission_;
};

}  // namespace

std::optional<std::pair<double, double>> clip_range_of(const engine::InputShared& input) {
  auto list = input.playlist();
  // An index past the end of the list counts as no clip.
  if (!list || list->second >= list->first.size()) return std::nullopt;
  const auto& item = list->first[list->second];
  if (item.duration_ns == engine::kUnsetTime) return std::nullopt;
  // Unset marks fall back to the clip's ends. With a duration of 10 s, an in mark at 2 s and no
  // out mark, the range is 2 to 10. An unknown duration gives none even when both marks are set.
  const double in = item.in_ns == engine::kUnsetTime ? 0.0 : item.in_ns / 1e9;
  const double out = item.out_ns == engine::kUnsetTime ? item.duration_ns / 1e9 : item.out_ns / 1e9;
  return std::pair{in, out};
}

api::SourceOpener source_opener(sources::WhipAdmission admission, bool engine_zero_copy) {
  // The opener owns its copy of the admission and copies it again into each call's options, so it
  // can be called repeatedly and outlive its maker.
  return [admission = std::move(admission), engine_zero_copy](std::string_view spec,
                                                              std::size_t index)
             -> std::expected<std::unique_ptr<engine::InputSource>, std::string> {
    // A page file is checked before its host is started: a FIFO, a device or a huge file
    // named here is refused with why.
    if (auto page = inputs::check_html_page(spec); !page) return std::unexpected(page.error());
    sources::OpenOptions options;
    options.whip_admission = admission;
    return sources::open_source(spec, index, sources::zero_copy_enabled(engine_zero_copy), options);
  };
}

std::shared_ptr<EnginePort> engine_port(engine::Engine engine) {
  return std::make_shared<EngineAdapter>(std::move(engine));
}

}  // namespace qv::ui

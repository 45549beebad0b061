/*
 * Puts a shared Ptz behind the control API's PtzController interface. Commands are translated from
 * the API's variant to this module's own by command_of and then passed on; the other calls forward
 * their arguments, and status is copied into the API's struct. The adapter adds no state or lock
 * of its own, so threading and error texts are those of Ptz.
 */
#include "qv/ptz/api_controller.hpp"

#include "qv/common/overloaded.hpp"

namespace qv::ptz {
namespace {

Command command_of(const api::PtzOp& op) {
  namespace o = api::ptz_op;
  // There is no catch-all branch, so a new kind of PtzOp stops the build here until it is mapped.
  // Unqualified names such as Move are this namespace's types; those under `o` are the API's.
  return std::visit(common::Overloaded{
                        [](const o::Move& m) -> Command {
                          return Move{m.pan, m.tilt};
                        },
                        [](const o::Zoom& z) -> Command { return Zoom{z.speed}; },
                        [](const o::Focus& f) -> Command { return Focus{f.speed}; },
                        [](const o::AutoFocus&) -> Command { return AutoFocus{}; },
                        [](const o::Stop&) -> Command { return Stop{}; },
                        [](const o::Home&) -> Command { return Home{}; },
                        [](const o::Recall& r) -> Command { return Recall{r.slot}; },
                        [](const o::Store& s) -> Command { return Store{s.slot}; },
                    },
                    op);
}

class Controller final : public api::PtzController {
 public:
  explicit Controller(std::shared_ptr<Ptz> ptz) : ptz_(std::move(ptz)) {}

  std::expected<void, std::string> execute(std::uint64_t input, const api::PtzOp& op) override {
    return ptz_->execute(input, command_of(op));
  }
  std::expected<void, std::string> move_input(std::uint64_t input, std::optional<float> pan,
                                              std::optional<float> tilt) override {
    return ptz_->move_input(input, pan, tilt);
  }
  void set_preset_name(std::uint64_t input, std::uint32_t slot, std::string name) override {
    ptz_->set_preset_name(input, slot, std::move(name));
  }
  std::optional<records::PtzConfig> config(std::uint64_t input) const override {
    return ptz_->config(input);
  }
  std::expected<void, std::string> configure(std::uint64_t input,
                                             std::optional<records::PtzConfig> config,
                                             std::optional<api::PtzLink> link) override {
    // The API's link goes in as the hook that configure() demands for NDI cameras.
    return ptz_->configure(input, std::move(config), std::move(link));
  }
  std::vector<std::uint64_t> camera_inputs() const override { return ptz_->cameras(); }
  std::optional<api::PtzStatus> status(std::uint64_t input) const override {
    // No status means the input has no camera, which differs from a camera with connected false.
    // The initialiser follows the API struct's field order, not that of PtzStatus.
    auto s = ptz_->status(input);
    if (!s) return std::nullopt;
    return api::PtzStatus{s->connected, s->error, s->sent};
  }

 private:
  std::shared_ptr<Ptz> ptz_;
};

}  // namespace

std::shared_ptr<api::PtzController> api_controller(std::shared_ptr<Ptz> ptz) {
  return std::make_shared<Controller>(std::move(ptz));
}

}  // namespace qv::ptz

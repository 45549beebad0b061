/*
 * Puts an API service behind the ControlApi interface, so that callers hold a shared pointer and
 * never the service's own type; the state is handed over as compact JSON text, or none when
 * building or serialising it fails.
 */
#include "core/services.hpp"
#include "qv/common/json/codec.hpp"

namespace qv::ui {

namespace {

class ServiceApi final : public ControlApi {
 public:
  explicit ServiceApi(api::ApiService service) : service_(std::move(service)) {}
  void set_context(api::ApiContext context) override { service_.set_context(std::move(context)); }
  std::optional<std::string> state_for_ui() override {
    auto state = service_.state_for_ui();
    if (!state) return std::nullopt;
    auto text = json::to_compact_text(*state);
    if (!text) return std::nullopt;
    return std::move(*text);
  }

 private:
  api::ApiService service_;
};

}  // namespace

std::shared_ptr<ControlApi> control_api(api::ApiService service) {
  return std::make_shared<ServiceApi>(std::move(service));
}

}  // namespace qv::ui

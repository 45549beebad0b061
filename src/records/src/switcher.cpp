#include "qv/records/switcher.hpp"

#include "qv/common/json/native.hpp"

namespace qv::records {

common::Key default_super() { return common::Key{}; }

json::Value default_super_value() {
  auto text = json::to_compact_text(default_super());
  // The default super is finite and holds no path: writing it cannot fail.
  return *json::value_from_text(*text);
}

json::Status SupersCodec::read(json::Source& s, std::array<common::Key, common::super_count>& out) {
  std::vector<common::Key> all;
  if (auto st = json::Codec<std::vector<common::Key>>::read(s, all); !st) return st;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < all.size() ? all[i] : default_super();
  return {};
}

json::WriteStatus SupersCodec::write(json::Writer& w,
                                     const std::array<common::Key, common::super_count>& v) {
  return json::Codec<std::array<common::Key, common::super_count>>::write(w, v);
}

void upgrade_old_supers(json::Value& production_root) {
  auto& root = production_root.native();
  if (!root.is_object()) return;
  auto it = root.find("switcher");
  if (it == root.end() || !it->is_object() || it->contains("supers")) return;
  auto& sw = *it;
  nlohmann::json supers = nlohmann::json::array();
  for (const char* name : {"layers", "dsks"}) {
    auto m = sw.find(name);
    if (m == sw.end()) continue;
    if (m->is_array())
      for (auto& e : *m) supers.push_back(e);
    sw.erase(m);
  }
  while (supers.size() > common::super_count) supers.erase(supers.size() - 1);
  const json::Value pad = default_super_value();
  while (supers.size() < common::super_count) supers.push_back(pad.native());
  sw["supers"] = std::move(supers);
}

common::SwitcherState without_live_state(common::SwitcherState state) {
  state.program = common::bus_source::Black{};
  state.preview = common::bus_source::Black{};
  state.position = 0.0f;
  state.ftb = 0.0f;
  state.auto_running = false;
  state.ftb_on = false;
  for (auto& k : state.supers) {
    k.mix = 0.0f;
    k.on_air = false;
  }
  return state;
}

}  // namespace qv::records

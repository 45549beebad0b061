// Starting the node, its listener and the registration cycles.
#include "node.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "api.hpp"
#include "discovery.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "registry.hpp"
#include "resources.hpp"

namespace qv::nmos {

namespace {

const auto& logger() {
  static const auto l = log::target("qv_nmos");
  return l;
}

constexpr std::string_view kNamespace = "x-nmos/registration/v1.3";

int deletion_rank(const std::string& kind) {
  if (kind == "sender" || kind == "receiver") return 0;
  if (kind == "flow") return 1;
  if (kind == "source") return 2;
  if (kind == "device") return 3;
  return 4;
}

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Whether a failure says the registry stopped answering (no reply, or a server error), so that
// the next one found is tried.
bool unreachable(const std::expected<std::uint16_t, std::string>& result) {
  return !result || (*result >= 500 && *result <= 599);
}

// Keeps the node and its resources registered with the configured registry, or with those that
// DNS-SD finds when none is, moving to the next when one stops answering; returns only when the
// node stops.
void registration_task(NodeRuntime& rt, const std::optional<std::string>& configured) {
  auto& state = *rt.state;
  const auto& timing = state.timing;
  const auto node_id = state.config.node_id;
  IdMap<std::pair<std::string, std::string>> registered;  // what the registry holds of ours
  auto last_heartbeat = std::chrono::steady_clock::now() - std::chrono::seconds(60);
  std::string last_error;
  // Without a configured registry DNS-SD is browsed all along, so a registry advertised later
  // is there to move to.
  std::optional<RegistryBrowser> browser;
  if (!configured) browser.emplace(timing.retry);
  const auto quiet =
      std::min<std::chrono::milliseconds>(timing.cycle, std::chrono::milliseconds(250));
  std::string registry_text;       // the registry in use; empty while none is chosen
  std::vector<std::string> tried;  // found registries that failed since the last good cycle
  auto round_start = std::chrono::steady_clock::now();
  // The best found registry not yet tried, or nothing.
  const auto next_untried = [&] {
    const auto found = browser->settled_registries(quiet);
    for (const auto& r : found)
      if (std::find(tried.begin(), tried.end(), r) == tried.end()) return r;
    return std::string();
  };

  for (;;) {
    if (registry_text.empty()) {
      if (configured) {
        registry_text = *configured;
      } else {
        // Every found one failed: they are tried again from the best after the retry pause,
        // and one found meanwhile at once.
        if (std::chrono::steady_clock::now() - round_start >= timing.retry) tried.clear();
        registry_text = next_untried();
        if (registry_text.empty()) {
          if (tried.empty()) round_start = std::chrono::steady_clock::now();
          if (!rt.pause(timing.cycle)) return;
          continue;
        }
      }
    }
    std::string base = registry_text;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto request = [&](std::string_view method, const std::string& path, const Json* body) {
      return registry_request(base, method, path, body, timing.deadline);
    };

    bool ok = true;
    bool gone = false;  // the registry stopped answering
    std::string error;
    // A failed snapshot says nothing about what exists: register and remove nothing then.
    const auto snapshot = try_snapshot(state);
    if (snapshot) {
      const auto list = build_resources(state, *snapshot);
      for (const auto& r : list) {
        const auto v = r.data.find("version");
        const std::string version =
            v != r.data.end() && v->is_string() ? v->get<std::string>() : "";
        const auto known = registered.find(r.id);
        if (known != registered.end() && known->second.second == version) continue;
        const Json body = {{"type", r.kind}, {"data", r.data}};
        const auto resource_path = fmt::format("{}/resource", kNamespace);
        auto result = request("POST", resource_path, &body);
        // 200 to the node's first registration: the registry still holds an earlier one of
        // ours. Start afresh there, so nothing stale of it survives.
        if (result && *result == 200 && r.kind == "node" && known == registered.end()) {
          (void)request("DELETE",
                        fmt::format("{}/resource/nodes/{}", kNamespace, uuid_text(node_id)),
                        nullptr);
          result = request("POST", resource_path, &body);
        }
        if (!result) {
          error = fmt::format("NMOS registry {}: {}", registry_text, result.error());
          ok = false;
          gone = true;
          break;
        }
        if (!success(*result)) {
          error = fmt::format("NMOS registry refused a {} ({})", r.kind, *result);
          ok = false;
          gone = unreachable(result);
          break;
        }
        registered.insert_or_assign(r.id, std::pair{r.kind, version});
      }
      if (ok) {
        std::vector<std::pair<Uuid, std::string>> gone_resources;
        for (const auto& [id, entry] : registered)
          if (std::none_of(list.begin(), list.end(),
                           [&](const NodeResource& r) { return r.id == id; }))
            gone_resources.emplace_back(id, entry.first);
        std::stable_sort(gone_resources.begin(), gone_resources.end(),
                         [](const auto& a, const auto& b) {
                           return deletion_rank(a.second) < deletion_rank(b.second);
                         });
        for (const auto& [id, kind] : gone_resources) {
          (void)request("DELETE",
                        fmt::format("{}/resource/{}s/{}", kNamespace, kind, uuid_text(id)),
                        nullptr);
          registered.erase(id);
        }
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (ok && now - last_heartbeat >= timing.heartbeat) {
      last_heartbeat = now;
      const auto result = request(
          "POST", fmt::format("{}/health/nodes/{}", kNamespace, uuid_text(node_id)), nullptr);
      if (!result) {
        error = fmt::format("NMOS heartbeat: {}", result.error());
        ok = false;
        gone = true;
      } else if (*result == 404) {
        logger()->info("NMOS registry forgot this node: registering again");
        registered.clear();
        last_heartbeat = std::chrono::steady_clock::now() - std::chrono::seconds(60);
      } else if (!success(*result)) {
        error = fmt::format("NMOS heartbeat refused ({})", *result);
        ok = false;
        gone = unreachable(result);
      }
    }

    if (!ok) registered.clear();
    // The line shows the new value: after a forgotten node it is false although the cycle was
    // good.
    const bool now_registered = ok && !registered.empty();
    if (rt.registered->exchange(now_registered) != now_registered)
      logger()->info("NMOS registration registered={} registry={}", now_registered, registry_text);
    if (error != last_error) {
      if (!error.empty()) logger()->warn("{} (retrying every 5 s)", error);
      last_error = error;
    }
    if (ok) {
      tried.clear();
    } else if (gone && !configured) {
      // On to the next registry at once, while the registry that had the node still holds it.
      if (tried.empty()) round_start = std::chrono::steady_clock::now();
      tried.push_back(registry_text);
      registry_text.clear();
      last_heartbeat = std::chrono::steady_clock::now() - std::chrono::seconds(60);
      const auto next = next_untried();
      if (!next.empty()) {
        logger()->info("NMOS: moving to registry {}", next);
        registry_text = next;
        continue;
      }
    }
    // After every found registry failed, the loop's top waits for the next round.
    if (!rt.pause(ok || (gone && !configured) ? timing.cycle : timing.retry)) return;
  }
}

void node_task(NodeRuntime* rt) {
  auto& state = rt->state;
  const auto& c = state->config;
  const auto address = socket_text(c.bind, c.port);

  net::ServerOptions options;
  options.address = c.bind;
  options.port = c.port;
  options.name = "qv-nmos";
  options.handler_name = "qv-nmos";
  options.handler_threads = 4;
  options.headers = cors_headers();
  options.limits.body_bytes = 4u << 20;
  net::Router router;
  router.on_prefix("*", "", [state](const net::Request& r) {
    return handle_request(state, r.method, r.path, r.body);
  });
  auto server = net::Server::start(std::move(options), std::move(router));
  if (!server) {
    logger()->error("NMOS: can't listen on {}: {}", address, server.error());
    std::lock_guard lock(rt->serving_error->mutex);
    rt->serving_error->text = fmt::format("can't listen on {}: {}", address, server.error());
    return;
  }
  {
    std::lock_guard lock(rt->mutex);
    if (rt->stopping) return;
    rt->server = std::move(*server);
  }
  logger()->info("NMOS: Node API and Connection API on http://{}/x-nmos/", address);
  registration_task(*rt, c.registry);
}

}  // namespace

std::string socket_text(const std::string& address, std::uint16_t port) {
  const bool v6 = address.find(':') != std::string::npos;
  return fmt::format("{}{}{}:{}", v6 ? "[" : "", address, v6 ? "]" : "", port);
}

bool NodeRuntime::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex);
  wake.wait_for(lock, delay, [&] { return stopping; });
  return !stopping;
}

std::optional<std::string> NmosNode::serving_error() const {
  if (!serving_error_) return std::nullopt;
  std::lock_guard lock(serving_error_->mutex);
  return serving_error_->text;
}

void NmosNode::stop() {
  if (runtime_) runtime_->stop();
}

NodeRuntime::~NodeRuntime() { stop(); }

void NodeRuntime::stop() {
  auto& rt = *this;
  std::unique_ptr<net::Server> server;
  std::thread thread;
  {
    std::unique_lock lock(rt.mutex);
    rt.stopping = true;
    rt.wake.notify_all();
    rt.wake.wait(lock, [&] { return rt.finished || !rt.thread.joinable(); });
    server = std::move(rt.server);
    thread = std::move(rt.thread);
  }
  if (thread.joinable()) thread.join();
  if (server) server->stop();
  // Waiting activations hold the state: cancel them so their handlers let go of it.
  if (rt.state) {
    std::lock_guard lock(rt.state->pending_mutex);
    for (auto& [id, p] : rt.state->pending)
      if (auto timer = std::static_pointer_cast<boost::asio::steady_timer>(p.timer))
        timer->cancel();
    rt.state->pending.clear();
  }
  if (rt.state && rt.state->runtime) rt.state->runtime->stop();
}

std::expected<NmosNode, std::string> start_with(NodeConfig config, std::shared_ptr<NmosHost> host,
                                                Timing timing) {
  auto rt = std::make_shared<NodeRuntime>();
  rt->registered = std::make_shared<std::atomic<bool>>(false);
  rt->serving_error = std::make_shared<NmosNode::ErrorCell>();
  try {
    rt->state = std::make_shared<NodeState>();
    rt->state->config = std::move(config);
    rt->state->host = std::move(host);
    rt->state->timing = timing;
    rt->state->runtime = std::make_shared<Runtime>();
    // The thread holds the runtime only by its address: the node's handles own it, and stop()
    // joins the thread before they can let it go.
    std::lock_guard lock(rt->mutex);
    rt->thread = std::thread([r = rt.get()] {
      platform::name_this_thread("qv-nmos");
      node_task(r);
      std::lock_guard lock(r->mutex);
      r->finished = true;
      r->wake.notify_all();
    });
  } catch (const std::exception& e) {
    if (rt->state && rt->state->runtime) rt->state->runtime->stop();
    return std::unexpected(std::string(e.what()));
  }
  return NmosNode(rt->registered, rt->serving_error, rt);
}

std::expected<NmosNode, std::string> start(NodeConfig config, std::shared_ptr<NmosHost> host) {
  return start_with(std::move(config), std::move(host), Timing{});
}

}  // namespace qv::nmos

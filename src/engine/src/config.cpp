/*
 * Resolves the engine's default audio outputs from two environment variables and a caller-supplied
 * probe for sink names. make_default reads the environment and hands the values to choose, whose
 * result depends on its arguments alone.
 */
#include <cstdlib>

#include "qv/engine/audio_mixer.hpp"
#include "qv/engine/engine.hpp"

namespace qv::engine {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}
}  // namespace

AudioConfig AudioConfig::choose(const std::optional<std::string>& audio_sink_var,
                                const std::optional<std::string>& master_sink_var,
                                const std::function<bool(std::string_view)>& has_factory) {
  AudioConfig c;
  if (audio_sink_var) {
    // A variable that is set skips the probe: "none" gives an empty sink name, other text is taken
    // as it is.
    c.sink = *audio_sink_var == "none" ? std::string() : *audio_sink_var;
  } else {
    c.sink = "autoaudiosink";
    // The order is the preference: the first name the probe accepts wins. With an empty
    // has_factory or no match, autoaudiosink stays.
    for (const char* name : {"pulsesink", "pipewiresink", "osxaudiosink", "wasapi2sink"}) {
      if (has_factory && has_factory(name)) {
        c.sink = name;
        break;
      }
    }
  }
  if (master_sink_var && !master_sink_var->empty() && *master_sink_var != "none")
    c.master_sink = *master_sink_var;
  return c;
}

AudioConfig AudioConfig::make_default(const std::function<bool(std::string_view)>& has_factory) {
  return choose(env("QV_AUDIO_SINK"), env("QV_MASTER_SINK"), has_factory);
}

EngineConfig EngineConfig::make_default(const std::function<bool(std::string_view)>& has_factory) {
  EngineConfig c;
  c.audio = AudioConfig::make_default(has_factory);
  return c;
}

}  // namespace qv::engine

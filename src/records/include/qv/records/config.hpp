#pragma once
// The workstation settings (`switcher.json`): the record, its member choices and layouts, their
// JSON tables, and the file itself with its load, save and logo copy.
//
// The records are plain values. A ConfigFile is a small handle whose copies share one state
// (the notice of an unreadable file and whether saving is refused for this run); its methods
// lock that state briefly and may be called from any thread. They block on file I/O.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/multiview.hpp"
#include "qv/platform/fs.hpp"
#include "qv/records/control.hpp"
#include "qv/records/labs_settings.hpp"
#include "qv/records/multiview.hpp"

namespace qv::records {

// What one cell of a saved layout shows. An input is kept by its source spec and name, so the
// layout finds it again in any production.
namespace mv_cell {
struct Program {
  friend bool operator==(const Program&, const Program&) = default;
};
struct Preview {
  friend bool operator==(const Preview&, const Preview&) = default;
};
struct Auto {
  friend bool operator==(const Auto&, const Auto&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct Clocks {
  friend bool operator==(const Clocks&, const Clocks&) = default;
};
struct Input {
  std::string id;  // the input's key (its uid) when the layout was saved
  std::string name;
  friend bool operator==(const Input&, const Input&) = default;
};
}  // namespace mv_cell

using SavedMvCell = std::variant<mv_cell::Program, mv_cell::Preview, mv_cell::Auto, mv_cell::Empty,
                                 mv_cell::Clocks, mv_cell::Input>;

struct SavedMvLayout {
  std::string name;
  common::MvLayout layout = common::MvLayout::TwoPlusEight;
  std::vector<SavedMvCell> cells;  // any length; fitted to the layout when loaded

  friend bool operator==(const SavedMvLayout&, const SavedMvLayout&) = default;
};

// Where a sound output goes.
namespace audio_output {
struct System {
  friend bool operator==(const System&, const System&) = default;
};
struct Device {
  std::string id;    // the media framework's identifier
  std::string name;  // for showing the choice only
  friend bool operator==(const Device&, const Device&) = default;
};
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
}  // namespace audio_output

using AudioOutput = std::variant<audio_output::System, audio_output::Device, audio_output::Off>;

enum class FaderLayout { Rail, Page };
enum class WindowStart { Maximised, Remember };
enum class OnAirMode { Manual, Api, Auto };

// A default-constructed record is the fresh one: every field as for a missing key except
// `master_output`, which is System (a missing key reads as Off).
struct SwitcherConfig {
  std::string workstation;
  std::optional<std::string> logo;  // a file name in the config folder, never a path
  std::vector<SavedMvLayout> mv_layouts;
  FaderLayout fader_layout = FaderLayout::Rail;
  bool safe_areas = false;
  bool vertical_safe = false;
  WindowStart window_start = WindowStart::Maximised;
  std::optional<WindowPlace> last_window;
  ReplaySettings replay;
  ControlMap control;
  OnAirMode on_air = OnAirMode::Manual;
  bool allow_python = false;
  std::optional<std::string> gpu;
  AudioOutput audio_output = audio_output::System{};
  std::uint64_t monitor_pair = 0;
  AudioOutput master_output = audio_output::System{};
  std::uint64_t master_pair = 0;
  Labs labs;
  NmosSettings nmos;
  bool no_update_check = false;
  bool welcomed = false;
  std::optional<std::string> eula_accepted;

  friend bool operator==(const SwitcherConfig&, const SwitcherConfig&) = default;
};

// Adds a saved layout under its name, replacing every layout of that name, and keeps the list
// sorted by lower-cased name (equal names keep their order).
void save_layout(std::vector<SavedMvLayout>& layouts, SavedMvLayout layout);

// Removes every saved layout of that exact name.
void delete_layout(std::vector<SavedMvLayout>& layouts, std::string_view name);

// An input as saved layouts find it: its id in this run, the identity a layout keeps (the
// input's uid, which survives a restart) and its name.
struct LayoutInput {
  std::uint64_t id = 0;
  std::string_view key;
  std::string_view name;
};

// The layout to save from a multiview: under the typed name, trimmed, or the multiview's own
// name when that is empty; an input cell keeps the input's key and name, and one whose input
// is gone becomes Auto.
SavedMvLayout layout_from(const common::Multiview& mv, std::string_view typed_name,
                          std::span<const LayoutInput> inputs);

// A saved layout's cells for these inputs, in order: an input cell goes to the first input with
// that key, else to the first whose name matches without regard to ASCII case, else to Auto.
std::vector<common::MvSource> layout_sources(std::span<const SavedMvCell> cells,
                                             std::span<const LayoutInput> inputs);

// Loads a saved layout into a multiview (layout_sources), then fits the cells to the layout's
// count.
void apply_layout(const SavedMvLayout& saved, common::Multiview& mv,
                  std::span<const LayoutInput> inputs);

// Whether a text may name the logo: a plain file name, no "/" and no "..".
bool is_logo_name(std::string_view name);

// The `logo` member: a name that could reach outside the config folder is refused on reading.
struct LogoCodec {
  static json::Status read(json::Source& s, std::optional<std::string>& v);
  static json::WriteStatus write(json::Writer& w, const std::optional<std::string>& v);
};

inline constexpr std::string_view config_file_name = "switcher.json";

// The settings file in one folder (normally qv::platform::fs::config_dir()).
class ConfigFile {
 public:
  // Seconds since the Unix epoch, for the name of a file set aside.
  using Clock = std::function<std::int64_t()>;

  explicit ConfigFile(std::filesystem::path folder, Clock clock = {});

  std::filesystem::path path() const;

  // Never fails. No file: the fresh record, silently. A file that cannot be read or does not
  // read as settings is moved aside as "switcher.json.unreadable-<secs>" and the fresh record is
  // returned with a notice for the operator; when the move fails too, every later save of this
  // handle (and its copies) is refused, so the old file is never overwritten. First removes the
  // folder's stale temporaries of interrupted saves (platform::fs::remove_stale_temporaries).
  SwitcherConfig load();

  // The notice of the last load that found an unreadable file, once.
  std::optional<std::string> take_notice();

  // Writes the whole record atomically, creating the folder when missing. The old file stays
  // as it was on any failure. A save whose folder could not be flushed afterwards is in place
  // but its durability is not confirmed (platform::fs::Saved says so; it is logged).
  std::expected<platform::fs::Saved, std::string> save(const SwitcherConfig& config);

  // Copies the picked picture into the folder as "workstation-logo.<ext>", sets `logo` and
  // removes the previous logo file when its name differs; returns the copy's path. The caller
  // saves the settings.
  std::expected<std::filesystem::path, std::string> set_logo(SwitcherConfig& config,
                                                             const std::filesystem::path& picked);

  // The logo's path in the folder, when there is one and its name is a plain file name.
  std::optional<std::filesystem::path> logo_path(const SwitcherConfig& config) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::SavedMvCell);
QV_JSON_TABLE_CODEC(records::SavedMvLayout);
QV_JSON_TABLE_CODEC(records::AudioOutput);
QV_JSON_TABLE_CODEC(records::FaderLayout);
QV_JSON_TABLE_CODEC(records::WindowStart);
QV_JSON_TABLE_CODEC(records::OnAirMode);
QV_JSON_TABLE_CODEC(records::SwitcherConfig);

}  // namespace qv::json

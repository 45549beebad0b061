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

template <>
struct Record<records::mv_cell::Input> {
  using I = records::mv_cell::Input;
  static constexpr std::string_view name = "SavedMvCell::Input";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&I::id>("id"),
      field<&I::name>("name"),
  };
};

template <>
struct Variant<records::SavedMvCell> {
  using C = records::SavedMvCell;
  static constexpr std::string_view name = "SavedMvCell";
  static constexpr VariantInfo variants[] = {
      unit<C, records::mv_cell::Program>("Program"),
      unit<C, records::mv_cell::Preview>("Preview"),
      unit<C, records::mv_cell::Auto>("Auto"),
      unit<C, records::mv_cell::Empty>("Empty"),
      unit<C, records::mv_cell::Clocks>("Clocks"),
      with_fields<C, records::mv_cell::Input>("Input"),
  };
};

template <>
struct Record<records::SavedMvLayout> {
  using L = records::SavedMvLayout;
  static constexpr std::string_view name = "SavedMvLayout";
  static constexpr FieldInfo fields[] = {
      field<&L::name>("name"),
      field<&L::layout>("layout"),
      field<&L::cells>("cells"),
  };
};

template <>
struct Record<records::audio_output::Device> {
  using D = records::audio_output::Device;
  static constexpr std::string_view name = "AudioOutput::Device";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&D::id>("id"),
      field<&D::name>("name"),
  };
};

template <>
struct Variant<records::AudioOutput> {
  using O = records::AudioOutput;
  static constexpr std::string_view name = "AudioOutput";
  static constexpr VariantInfo variants[] = {
      unit<O, records::audio_output::System>("System"),
      with_fields<O, records::audio_output::Device>("Device"),
      unit<O, records::audio_output::Off>("Off"),
  };
};

template <>
struct Variant<records::FaderLayout> {
  static constexpr std::string_view name = "FaderLayout";
  static constexpr VariantInfo variants[] = {
      unit<records::FaderLayout::Rail>("Rail"),
      unit<records::FaderLayout::Page>("Page"),
  };
};

template <>
struct Variant<records::WindowStart> {
  static constexpr std::string_view name = "WindowStart";
  static constexpr VariantInfo variants[] = {
      unit<records::WindowStart::Maximised>("Maximised"),
      unit<records::WindowStart::Remember>("Remember"),
  };
};

template <>
struct Variant<records::OnAirMode> {
  static constexpr std::string_view name = "OnAirMode";
  static constexpr VariantInfo variants[] = {
      unit<records::OnAirMode::Manual>("Manual"),
      unit<records::OnAirMode::Api>("Api"),
      unit<records::OnAirMode::Auto>("Auto"),
  };
};

namespace config_detail {
struct MasterOff {
  records::AudioOutput operator()() const { return records::audio_output::Off{}; }
};
struct MasterIsOff {
  bool operator()(const records::SwitcherConfig& c) const {
    return std::holds_alternative<records::audio_output::Off>(c.master_output);
  }
};
}  // namespace config_detail

template <>
struct Record<records::SwitcherConfig> {
  using C = records::SwitcherConfig;
  static constexpr std::string_view name = "SwitcherConfig";
  static constexpr FieldInfo fields[] = {
      field<&C::workstation>("workstation").defaulted(),
      field<&C::logo, records::LogoCodec>("logo").defaulted(),
      field<&C::mv_layouts>("mv_layouts").defaulted(),
      field<&C::fader_layout>("fader_layout").defaulted(),
      field<&C::safe_areas>("safe_areas").defaulted().omit_if_false(),
      field<&C::vertical_safe>("vertical_safe").defaulted().omit_if_false(),
      field<&C::window_start>("window_start").defaulted(),
      field<&C::last_window>("last_window").defaulted().omit_if_none(),
      field<&C::replay>("replay").defaulted(),
      field<&C::control>("control").defaulted(),
      field<&C::on_air>("on_air").defaulted(),
      field<&C::allow_python>("allow_python").defaulted(),
      field<&C::gpu>("gpu").defaulted().omit_if_none(),
      field<&C::audio_output>("audio_output").defaulted(),
      field<&C::monitor_pair, UsizeCodec>("monitor_pair").defaulted().omit_if_default(),
      field<&C::master_output>("master_output")
          .otherwise(config_detail::MasterOff{})
          .omit_if(config_detail::MasterIsOff{}),
      field<&C::master_pair, UsizeCodec>("master_pair").defaulted().omit_if_default(),
      field<&C::labs>("labs").defaulted(),
      field<&C::nmos>("nmos").defaulted(),
      field<&C::no_update_check>("no_update_check").defaulted().omit_if_false(),
      field<&C::welcomed>("welcomed").defaulted(),
      field<&C::eula_accepted>("eula_accepted").defaulted().omit_if_none(),
  };
};

}  // namespace qv::json

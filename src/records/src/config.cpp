/*
 * Loads and saves the switcher settings as JSON in one folder, keeps a copy of the logo there, and
 * converts multiview layouts between live input ids and a saved form that finds inputs by key or
 * name. When load meets a file it can't use, it sets the file aside, leaves a notice for
 * take_notice and returns defaults. If the file can't be moved either, refuse_saves blocks later
 * saves, so load has to run before save for the old file to be protected. The tables at the end
 * fix the JSON names and say which fields may be missing.
 */
#include "qv/records/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <type_traits>

#include "qv/common/json/table_codec.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/unicode.hpp"

namespace qv::records {

namespace {

namespace fsys = std::filesystem;

std::string errno_text(int err) { return std::system_category().message(err); }

// The whole file, or the errno of the failure.
std::expected<std::string, int> read_whole(const fsys::path& path) {
  // O_CLOEXEC keeps the descriptor out of a child program that another thread may start meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt the read before any bytes arrive, which is no failure, so the read
      // is tried again.
      if (errno == EINTR) continue;
      // Copied before close, which may change errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    // Only zero bytes mean the end of the file. A short read is appended like a full one and the
    // loop goes on.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Renames without replacing: a file set aside earlier in the same second is kept too.
std::expected<fsys::path, std::string> move_aside(const fsys::path& from, const std::string& base) {
  // The first try is base itself, then base-2, base-3 and so on up to base-999.
  for (int n = 1; n < 1000; ++n) {
    fsys::path to = n == 1 ? fsys::path(base) : fsys::path(fmt::format("{}-{}", base, n));
    // RENAME_NOREPLACE makes the check and the rename one step, so a file created at the target in
    // between can't be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    int err = errno;
    if (err == EEXIST) continue;
    if (err == EINVAL || err == ENOSYS) {
      // The volume cannot refuse to replace: look first, then rename.
      std::error_code ec;
      // If exists itself fails it returns false, and the rename below then reports the real error.
      if (fsys::exists(to, ec)) continue;
      if (::rename(from.c_str(), to.c_str()) == 0) return to;
      err = errno;
    }
    // Errors other than a taken name, such as a missing permission, end the loop, as another
    // number wouldn't cure them.
    return std::unexpected(errno_text(err));
  }
  return std::unexpected(std::string("too many settings files set aside already"));
}

std::int64_t system_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  // A system clock set before 1970 gives a negative count, which becomes 0.
  return std::max<std::int64_t>(s, 0);
}

}  // namespace

// The name is joined to the settings folder, so it has to stay a plain entry of that folder. A
// slash could lead elsewhere, "." is the folder itself, and a NUL would cut the path short in
// system calls. ".." is refused anywhere in the name, so "a..b" fails too.
bool is_logo_name(std::string_view name) {
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Decodes into a local first, so v keeps its old value when the decoding or the name check fails.
// An absent logo skips the check.
json::Status LogoCodec::read(json::Source& s, std::optional<std::string>& v) {
  std::optional<std::string> out;
  if (auto st = json::Codec<std::optional<std::string>>::read(s, out); !st) return st;
  if (out && !is_logo_name(*out))
    return std::unexpected(s.error(fmt::format(
        "invalid value: string \"{}\", expected a file name without \"/\" or \"..\"", *out)));
  v = std::move(out);
  return {};
}

// Applies the same rule as read, so a name that the next load would reject fails the save instead
// of reaching the file.
json::WriteStatus LogoCodec::write(json::Writer& w, const std::optional<std::string>& v) {
  if (v && !is_logo_name(*v))
    return std::unexpected(std::string("the logo must be a file name in the config folder"));
  return json::Codec<std::optional<std::string>>::write(w, v);
}

// Replaces a layout of exactly the same name, or adds a new one, and keeps the list sorted without
// regard to case. "News" and "news" are two layouts: they compare equal in the sort, which is
// stable, so the one saved last comes second.
void save_layout(std::vector<SavedMvLayout>& layouts, SavedMvLayout layout) {
  std::erase_if(layouts, [&](const SavedMvLayout& l) { return l.name == layout.name; });
  layouts.push_back(std::move(layout));
  std::stable_sort(layouts.begin(), layouts.end(),
                   [](const SavedMvLayout& a, const SavedMvLayout& b) {
                     // Lower case serves the comparison only; the stored names keep their
                     // spelling.
                     return platform::unicode_lower(a.name) < platform::unicode_lower(b.name);
                   });
}

// The match is exact, case included, and an unknown name changes nothing. The name must not be a
// view into an element of layouts, because erasing moves and destroys those strings while they are
// still being compared.
void delete_layout(std::vector<SavedMvLayout>& layouts, std::string_view name) {
  std::erase_if(layouts, [&](const SavedMvLayout& l) { return l.name == name; });
}

// Builds the saved form of a live multiview. An input cell is stored as the key and name that
// inputs lists for its id, which is what layout_sources searches for later.
SavedMvLayout layout_from(const common::Multiview& mv, std::string_view typed_name,
                          std::span<const LayoutInput> inputs) {
  SavedMvLayout out;
  out.name = std::string(common::trim(typed_name));
  // A name that is empty after trimming falls back to the multiview's own name.
  if (out.name.empty()) out.name = mv.name;
  out.layout = mv.layout;
  for (const common::MvSource& cell : mv.cells) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          using S = common::MvSource;
          // One branch matches each source kind handled here and adds one cell, so positions are
          // kept. A kind without a branch would add nothing and shift the cells after it.
          if constexpr (std::is_same_v<C, S::Program>) out.cells.emplace_back(mv_cell::Program{});
          if constexpr (std::is_same_v<C, S::Preview>) out.cells.emplace_back(mv_cell::Preview{});
          if constexpr (std::is_same_v<C, S::Auto>) out.cells.emplace_back(mv_cell::Auto{});
          if constexpr (std::is_same_v<C, S::Empty>) out.cells.emplace_back(mv_cell::Empty{});
          if constexpr (std::is_same_v<C, S::Clocks>) out.cells.emplace_back(mv_cell::Clocks{});
          if constexpr (std::is_same_v<C, S::Input>) {
            auto in = std::find_if(inputs.begin(), inputs.end(),
                                   [&](const LayoutInput& i) { return i.id == c.id; });
            // An id that inputs doesn't list is saved as Auto, which keeps the cell's place in the
            // grid.
            if (in == inputs.end())
              out.cells.emplace_back(mv_cell::Auto{});
            else
              out.cells.emplace_back(mv_cell::Input{std::string(in->key), std::string(in->name)});
          }
        },
        cell.value);
  }
  return out;
}

// The reverse of layout_from: returns one source per saved cell, in the same order, with input
// cells resolved against the inputs that exist now.
std::vector<common::MvSource> layout_sources(std::span<const SavedMvCell> saved,
                                             std::span<const LayoutInput> inputs) {
  std::vector<common::MvSource> cells;
  cells.reserve(saved.size());
  for (const SavedMvCell& cell : saved) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          using S = common::MvSource;
          if constexpr (std::is_same_v<C, mv_cell::Program>) cells.emplace_back(S::Program{});
          if constexpr (std::is_same_v<C, mv_cell::Preview>) cells.emplace_back(S::Preview{});
          if constexpr (std::is_same_v<C, mv_cell::Auto>) cells.emplace_back(S::Auto{});
          if constexpr (std::is_same_v<C, mv_cell::Empty>) cells.emplace_back(S::Empty{});
          if constexpr (std::is_same_v<C, mv_cell::Clocks>) cells.emplace_back(S::Clocks{});
          if constexpr (std::is_same_v<C, mv_cell::Input>) {
            // In a saved cell, id holds the input's key, not its live id. The key is tried first,
            // so a renamed input is still found.
            auto in = std::find_if(inputs.begin(), inputs.end(),
                                   [&](const LayoutInput& i) { return i.key == c.id; });
            // With no such key, the first input of the same name is taken, ignoring ASCII case. A
            // cell saved with key "a1" and name "Cam 1" finds an input with key "b2" and name "CAM
            // 1".
            if (in == inputs.end())
              in = std::find_if(inputs.begin(), inputs.end(), [&](const LayoutInput& i) {
                return common::ascii_lower(i.name) == common::ascii_lower(c.name);
              });
            // Neither key nor name matched, so the cell becomes Auto rather than being dropped.
            if (in == inputs.end())
              cells.emplace_back(S::Auto{});
            else
              cells.emplace_back(S::Input{in->id});
          }
        },
        cell);
  }
  return cells;
}

// Replaces the cells and the layout but leaves the multiview's name alone.
void apply_layout(const SavedMvLayout& saved, common::Multiview& mv,
                  std::span<const LayoutInput> inputs) {
  // The cells go in first, so set_layout works on the restored list and not on the old one.
  mv.cells = layout_sources(saved.cells, inputs);
  mv.set_layout(saved.layout);
}

// Held through a shared_ptr, so the notice and the refusal are common to whoever shares it. The
// folder and the clock are set in the constructor and only read afterwards, which is why they need
// no lock.
struct ConfigFile::State {
  fsys::path folder;
  Clock clock;
  std::mutex mutex;
  // Set by a load that failed and emptied by take_notice; a later failure replaces a notice not
  // yet taken.
  std::optional<std::string> notice;  // guarded by mutex
  // Set when the old file could be neither used nor moved aside. Nothing here clears it, so it
  // lasts as long as the state does.
  bool refuse_saves = false;          // guarded by mutex
};

ConfigFile::ConfigFile(fsys::path folder, Clock clock) : state_(std::make_shared<State>()) {
  state_->folder = std::move(folder);
  // An empty clock is replaced by the system time, so load can call it without a check.
  state_->clock = clock ? std::move(clock) : Clock(system_seconds);
}

fsys::path ConfigFile::path() const { return state_->folder / config_file_name; }

SwitcherConfig ConfigFile::load() {
  // The first use of the settings folder: temporaries of saves that a kill cut short go.
  platform::fs::remove_stale_temporaries(state_->folder);
  const fsys::path file = path();
  std::string error;
  auto text = read_whole(file);
  if (!text) {
    // Only a missing file is a first start; any other failure keeps the file for the operator.
    if (text.error() == ENOENT) return SwitcherConfig{};
    error = errno_text(text.error());
  } else {
    // Text that doesn't parse is treated like a file that can't be read: the error goes into the
    // notice and the file is moved aside.
    auto config = json::from_text<SwitcherConfig>(*text);
    if (config) return std::move(*config);
    error = config.error().text();
  }

  // A clock passed in may return a negative value, so it is limited here too. At 1700000000 the
  // file name gains ".unreadable-1700000000", and a second file in that second also gets "-2". The
  // target keeps the full path, so the rename stays within the folder.
  const std::int64_t secs = std::max<std::int64_t>(state_->clock(), 0);
  auto moved = move_aside(file, fmt::format("{}.unreadable-{}", file.native(), secs));
  std::string notice;
  // Taken only after the reading and renaming, so a slow disk doesn't hold up take_notice.
  std::lock_guard lock(state_->mutex);
  // Once the file is moved, its old path is free and later saves may go ahead.
  if (moved) {
    notice = fmt::format(
        "Switcher settings couldn't be read ({}), so this is a fresh start. The old file is kept "
        "as {}.",
        error, moved->native());
  } else {
    notice = fmt::format(
        "Switcher settings couldn't be read ({}) or moved aside ({}): running on defaults, and "
        "settings won't be saved over {}.",
        error, moved.error(), file.native());
    state_->refuse_saves = true;
  }
  log::target("qv_records::config")->error("{}", notice);
  state_->notice = notice;
  return SwitcherConfig{};
}

// Hands the notice over and clears it under one lock, so it is delivered once; the next call
// returns nothing until another load fails.
std::optional<std::string> ConfigFile::take_notice() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->notice, std::nullopt);
}

std::expected<platform::fs::Saved, std::string> ConfigFile::save(const SwitcherConfig& config) {
  {
    // The lock covers only the flag; encoding and writing run without it.
    std::lock_guard lock(state_->mutex);
    if (state_->refuse_saves)
      return std::unexpected(
          std::string("not saved: switcher.json couldn't be read at start, and isn't overwritten"));
  }
  // Encoded before the disk is touched, so a config that can't be written, such as one with a bad
  // logo name, leaves the existing file as it was.
  auto text = json::to_pretty_text(config);
  if (!text) return std::unexpected(std::move(text.error()));
  std::error_code ec;
  // On a first start the folder may not exist yet; one that exists already is no error.
  fsys::create_directories(state_->folder, ec);
  if (ec) return std::unexpected(ec.message());
  return platform::fs::write_atomic(path(), *text);
}

// Copies the picked picture into the settings folder under a fixed name and puts only that name in
// config. Saving the config is left to the caller. If the folder or the copy fails, config keeps
// its old logo.
std::expected<fsys::path, std::string> ConfigFile::set_logo(SwitcherConfig& config,
                                                            const fsys::path& picked) {
  std::string ext = common::ascii_lower(picked.extension().native());
  // The extension comes with its dot, which is dropped: "Photo.PNG" gives "png". Both "photo" and
  // "photo." end up empty here and are named as png.
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty()) ext = "png";
  const std::string name = "workstation-logo." + ext;
  std::error_code ec;
  fsys::create_directories(state_->folder, ec);
  if (ec) return std::unexpected(ec.message());
  const fsys::path copy = state_->folder / name;
  // A second pick with the same extension has the same target, so it has to be allowed to
  // overwrite.
  fsys::copy_file(picked, copy, fsys::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  // Only a copy this made is deleted: a hand-edited name could be any file of the folder.
  if (config.logo && *config.logo != name && is_logo_name(*config.logo) &&
      config.logo->starts_with("workstation-logo."))
    fsys::remove(state_->folder / *config.logo, ec);  // a stale copy is harmless
  // Set last, because the clean-up above still needs the previous name.
  config.logo = name;
  return copy;
}

// Repeats the name check because a config changed in memory hasn't been through LogoCodec. Whether
// the file exists is not checked.
std::optional<fsys::path> ConfigFile::logo_path(const SwitcherConfig& config) const {
  if (!config.logo || !is_logo_name(*config.logo)) return std::nullopt;
  return state_->folder / *config.logo;
}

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

// Input alone carries fields, through the record above; the other kinds are just a name.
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

// None of the fields has a default, so a saved layout must have all three.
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

// Only Device carries data, its id and name.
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
// The value for a file without master_output. It has to agree with MasterIsOff: what that leaves
// out on writing, this must restore on reading.
struct MasterOff {
  records::AudioOutput operator()() const { return records::audio_output::Off{}; }
};
// Matches Off and nothing else. If it also matched a Device, that choice would be left out of the
// file and come back as Off.
struct MasterIsOff {
  bool operator()(const records::SwitcherConfig& c) const {
    return std::holds_alternative<records::audio_output::Off>(c.master_output);
  }
};
}  // namespace config_detail

// Each field has a fallback, so a file that lacks some of them still loads. A new field needs one
// as well, or existing files without it would be set aside as unreadable.
template <>
struct Record<records::SwitcherConfig> {
  using C = records::SwitcherConfig;
  static constexpr std::string_view name = "SwitcherConfig";
  // A field may be left out on writing only if its fallback gives back the same value, so each
  // omit rule has to be kept in step with the default. The logo goes through LogoCodec, so a bad
  // name there fails the whole load.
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

// These have to follow the tables above, since a specialisation must be declared before the first
// use that would instantiate it.
template struct TableCodec<records::SavedMvCell>;
template struct TableCodec<records::SavedMvLayout>;
template struct TableCodec<records::AudioOutput>;
template struct TableCodec<records::FaderLayout>;
template struct TableCodec<records::WindowStart>;
template struct TableCodec<records::OnAirMode>;
template struct TableCodec<records::SwitcherConfig>;

}  // namespace qv::json

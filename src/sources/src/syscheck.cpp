/*
 * Finds out which decoders, encoders, runtimes and helper programs a machine has, and what to
 * install for those it lacks. detail::system_check() probes one after another and adds rows: a
 * found item carries a detail text, a missing one the hints system_check_table() holds for its key
 * and the OS family. os_release_from() derives that family on Linux from the os-release text. The
 * key ties a row to its hints, so both places must spell it alike. Corrections to the NDI and
 * yt-dlp rows come last, once the rows exist.
 */
#include "qv/sources/syscheck.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qv/media/gst.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/process.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/spec.hpp"
#include "qv/sources/ytdlp.hpp"
#include "run.hpp"

namespace qv::sources {
namespace fs = std::filesystem;
namespace {

using Lines = std::vector<std::string>;

// The $(rpm -E %fedora) parts are filled in by the user's shell, so the command fits the Fedora
// release it is pasted on.
constexpr std::string_view kRpmFusion =
    "sudo dnf install "
    "https://mirrors.rpmfusion.org/free/fedora/rpmfusion-free-release-$(rpm -E %fedora).noarch.rpm "
    "https://mirrors.rpmfusion.org/nonfree/fedora/"
    "rpmfusion-nonfree-release-$(rpm -E %fedora).noarch.rpm";
constexpr std::string_view kYtdlpDownload =
    "curl -L https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp -o "
    "~/.local/bin/yt-dlp --create-dirs && chmod a+rx ~/.local/bin/yt-dlp";
constexpr std::string_view kYtdlpNote =
    "(yt-dlp from its makers: distributions' copies are months behind YouTube. Keep it current "
    "with ~/.local/bin/yt-dlp -U)";
constexpr std::string_view kRestart = "(then restart Varek Switcher)";
constexpr std::string_view kMacReinstall =
    "Reinstall Varek Switcher: this comes with it (H.264, HEVC and AAC from macOS itself). "
    "(Building it yourself: GStreamer for macOS, the runtime package, from "
    "https://gstreamer.freedesktop.org.)";
constexpr std::string_view kWinReinstall =
    "Reinstall Varek Switcher: this comes with it. (Building it yourself: GStreamer's MSVC "
    "installer, the complete install.)";

// Prefers the copy beside the running program; otherwise the fixed path under /opt is returned
// without a look whether it exists.
std::string ndi_fetch_script() {
  if (auto dir = platform::fs::exe_dir()) {
    const auto p = *dir / "scripts" / "fetch-ndi-ffmpeg.sh";
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return "/opt/varek-switcher/scripts/fetch-ndi-ffmpeg.sh";
}

Lines libav(OsFamily f) {
  switch (f) {
    case OsFamily::Debian:
      return {"sudo apt install gstreamer1.0-libav"};
    case OsFamily::Fedora:
      // The order counts: the repository must be set up before the swap can fetch the full ffmpeg
      // from it.
      return {std::string(kRpmFusion), "sudo dnf swap ffmpeg-free ffmpeg --allowerasing",
              "sudo dnf install gstreamer1-plugin-libav"};
    case OsFamily::OtherLinux:
      return {
          "Install your distribution's GStreamer libav plugin (gst-libav), with an FFmpeg "
          "that has H.264, HEVC and AAC."};
    case OsFamily::Mac:
      return {std::string(kMacReinstall)};
    case OsFamily::Windows:
      return {std::string(kWinReinstall)};
  }
  // Reached only by a value the switch doesn't name. Without a default there, a compiler can warn
  // when a family is added.
  return {};
}

Lines ugly(OsFamily f) {
  switch (f) {
    case OsFamily::Debian:
      return {"sudo apt install gstreamer1.0-plugins-ugly"};
    case OsFamily::Fedora:
      return {std::string(kRpmFusion), "sudo dnf install gstreamer1-plugins-ugly"};
    case OsFamily::OtherLinux:
      return {"Install your distribution's GStreamer \"ugly\" plugins (x264enc)."};
    case OsFamily::Mac:
      return {std::string(kMacReinstall)};
    case OsFamily::Windows:
      return {std::string(kWinReinstall)};
  }
  return {};
}

bool linux_family(OsFamily f) {
  return f == OsFamily::Debian || f == OsFamily::Fedora || f == OsFamily::OtherLinux;
}

bool has_factory(const char* name) {
  if (!gst_init_error()) return false;
  return media::has_element_factory(name);
}

// Returns the value of the first line that has key directly before a '=', which keeps "ID" from
// matching "ID_LIKE=debian". Double quotes around the value are cut, so ID="fedora" gives fedora.
// A missing key and an empty value both give an empty string.
std::string lookup(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      auto v = trim(line.substr(key.size() + 1));
      while (!v.empty() && v.front() == '"') v.remove_prefix(1);
      while (!v.empty() && v.back() == '"') v.remove_suffix(1);
      return std::string(v);
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

}  // namespace

// The keys are those of the rows in detail::system_check(), compared exactly. A key not known
// here, or one with nothing to advise for the family, gives an empty list. Some entries are
// commands and others plain sentences, so they are text to show, not a script to run.
std::vector<std::string> system_check_table(std::string_view key, OsFamily f) {
  using F = OsFamily;
  if (key == "camera")
    return f == F::Windows
               ? Lines{"Settings → Privacy & security → Camera: turn on \"Camera access\" and "
                       "\"Let desktop apps access your camera\", then restart Varek Switcher."}
               : Lines{};
  if (key == "h264-decode" || key == "aac-decode" || key == "aac-encode" || key == "prores")
    return libav(f);
  if (key == "hevc-decode") {
    if (f != F::Windows) return libav(f);
    return {
        "HEVC is decoded by the graphics card: update its driver (most cards since 2016 "
        "decode HEVC).",
        std::string(kWinReinstall)};
  }
  if (key == "h264-encode") return ugly(f);
  // On Linux this is the same advice as for h264-encode; on the Mac and Windows the hint says why
  // x264 is absent and when it matters.
  if (key == "x264") {
    if (f == F::Mac)
      return {
          "Not part of Varek Switcher on the Mac: H.264 is encoded by macOS itself. Only "
          "interlaced H.264 recordings need x264."};
    if (f == F::Windows)
      return {
          "Not part of Varek Switcher on Windows: H.264 is encoded by the graphics card or "
          "by Windows itself. Only interlaced H.264 recordings need x264."};
    return ugly(f);
  }
  if (key == "webrtc") {
    switch (f) {
      case F::Debian:
        return {"sudo apt install gstreamer1.0-nice"};
      case F::Fedora:
        return {"sudo dnf install libnice-gstreamer1"};
      case F::OtherLinux:
        return {"Install GStreamer's libnice plugin (gstreamer1.0-nice / libnice-gstreamer1)."};
      case F::Mac:
        return {std::string(kMacReinstall)};
      case F::Windows:
        return {std::string(kWinReinstall)};
    }
  }
  if (key == "ndi-hx") {
    switch (f) {
      case F::Debian:
        return {"sudo apt install build-essential nasm git", ndi_fetch_script(),
                std::string(kRestart)};
      case F::Fedora:
        return {"sudo dnf install gcc make nasm git", ndi_fetch_script(), std::string(kRestart)};
      case F::OtherLinux:
        return {"Install gcc, make, nasm and git, then run:", ndi_fetch_script(),
                std::string(kRestart)};
      default:
        return {};
    }
  }
  if (key == "ndi") {
    if (f == F::Mac)
      return {
          "Install the NDI SDK for Apple (https://ndi.video, For Developers → NDI SDK), then "
          "restart Varek Switcher."};
    if (f == F::Windows)
      return {
          "Install the NDI 6 Runtime from NDI: https://ndi.link/NDIRedistV6 "
          "(https://ndi.video), then restart Varek Switcher."};
    return {};
  }
  if (key == "avahi") {
    switch (f) {
      case F::Debian:
        return {"sudo apt install avahi-daemon", "sudo systemctl enable --now avahi-daemon"};
      case F::Fedora:
        return {"sudo dnf install avahi", "sudo systemctl enable --now avahi-daemon"};
      case F::OtherLinux:
        return {"Install and start avahi-daemon."};
      default:
        return {};
    }
  }
  // Also shown for an old copy, which detail::system_check() reports as not found; hence the
  // upgrade lines for the Mac and Windows.
  if (key == "yt-dlp") {
    switch (f) {
      case F::Debian:
        return {"sudo apt install python3 ffmpeg", std::string(kYtdlpDownload),
                std::string(kYtdlpNote)};
      case F::Fedora:
        // dnf accepts a file path in place of a package name, so whichever package provides
        // /usr/bin/ffmpeg will do, ffmpeg-free or the full ffmpeg.
        return {"sudo dnf install python3 /usr/bin/ffmpeg", std::string(kYtdlpDownload),
                std::string(kYtdlpNote)};
      case F::OtherLinux:
        return {"Install Python 3 and FFmpeg, then:", std::string(kYtdlpDownload),
                std::string(kYtdlpNote)};
      case F::Mac:
        return {"brew install yt-dlp", "(or, if it's installed: brew upgrade yt-dlp)",
                "(Homebrew, from https://brew.sh; or the yt-dlp_macos download from "
                "https://github.com/yt-dlp/yt-dlp, made executable and put on your PATH)"};
      case F::Windows:
        return {"winget install yt-dlp.yt-dlp",
                "(or, if it's installed: winget upgrade yt-dlp.yt-dlp)",
                "(in a terminal; or download yt-dlp.exe from https://github.com/yt-dlp/yt-dlp "
                "and put it on your PATH)"};
    }
  }
  if (key == "v4l2loopback") {
    switch (f) {
      case F::Debian:
        return {"sudo apt install v4l2loopback-dkms"};
      case F::Fedora:
        return {std::string(kRpmFusion), "sudo dnf install v4l2loopback"};
      case F::OtherLinux:
        return {"Install the v4l2loopback kernel module."};
      default:
        return {};
    }
  }
  if (key == "python") {
    switch (f) {
      case F::Debian:
        return {"sudo apt install python3"};
      case F::Fedora:
        return {"sudo dnf install python3"};
      case F::OtherLinux:
        return {"Install Python 3."};
      case F::Mac:
        return {"xcode-select --install",
                "(Apple's command-line tools include Python 3; or install it from "
                "https://www.python.org)"};
      case F::Windows:
        return {"winget install Python.Python.3.13",
                "(or https://www.python.org's installer; the Microsoft Store's \"python3\" "
                "shortcut only offers to install Python)"};
    }
  }
  return {};
}

// Joins ID and ID_LIKE so that derivatives count with their parent: ID=linuxmint with
// ID_LIKE="ubuntu debian" is Debian, and an ID_LIKE of "rhel centos fedora" is Fedora. Whole words
// are compared, in lower case.
std::pair<OsFamily, std::string> detail::os_release_from(std::string_view text) {
  auto words_text = lookup(text, "ID") + " " + lookup(text, "ID_LIKE");
  for (auto& c : words_text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::istringstream words(words_text);
  bool debian = false, fedora = false;
  for (std::string w; words >> w;) {
    debian = debian || w == "debian" || w == "ubuntu";
    fedora = fedora || w == "fedora";
  }
  // Debian wins when words of both occur; with neither, the hints are the general ones of
  // OtherLinux.
  const auto family = debian ? OsFamily::Debian : fedora ? OsFamily::Fedora : OsFamily::OtherLinux;
  auto name = lookup(text, "PRETTY_NAME");
  if (name.empty()) name = "Linux";
  return {family, name};
}

std::pair<OsFamily, std::string> os_release() {
  std::ifstream in("/etc/os-release");
  std::stringstream ss;
  // If the file can't be opened the text stays empty, which gives OtherLinux and the name "Linux".
  if (in) ss << in.rdbuf();
  return detail::os_release_from(ss.str());
}

// Rows stand in the order of the probes below. paths names the avahi socket, the loopback module
// and modinfo; the other probes ask the machine itself, through the plugin registry, the
// environment and the installed programs.
std::vector<CheckRow> detail::system_check(OsFamily family, const CheckPaths& paths) {
  std::vector<CheckRow> rows;
  // A missing row drops the detail text it was given, and hints are looked up only for a missing
  // one. Code that wants both must set the detail afterwards, as is done for an old yt-dlp.
  auto row = [&](std::string_view key, std::string_view title, std::string_view description,
                 bool found, std::string detail_text, bool core = false) {
    CheckRow r;
    r.key = key;
    r.title = title;
    r.description = description;
    r.found = found;
    r.core = core;
    if (found)
      r.detail = std::move(detail_text);
    else
      r.hints = system_check_table(key, family);
    rows.push_back(std::move(r));
  };
  // The first name present wins and becomes the detail, so the order decides what is shown, not
  // whether the row is found. With only vah264dec and openh264dec installed, the decoding row
  // reads vah264dec.
  auto factories = [&](std::string_view key, std::string_view title, std::string_view description,
                       std::initializer_list<const char*> names, bool core) {
    for (const char* n : names)
      if (has_factory(n)) return row(key, title, description, true, n, core);
    row(key, title, description, false, {}, core);
  };
  const bool lin = linux_family(family);
  // Shared by the file tests below and never read: with it, an error counts as not there instead
  // of throwing.
  std::error_code ec;
  if (family == OsFamily::Windows)
    row("camera", "Camera access", "Webcams and USB capture devices (Windows' privacy settings)",
        false, {}, true);
  factories("h264-decode", "H.264 decoding",
            "Most video files, IP cameras (RTSP), SRT / RTMP feeds, online video",
            {"avdec_h264", "vah264dec", "nvh264dec", "vtdec_hw", "vtdec", "d3d12h264dec",
             "d3d11h264dec", "openh264dec"},
            true);
  factories("aac-decode", "AAC decoding", "The sound in most video files and streams",
            {"avdec_aac", "atdec", "mfaacdec", "fdkaacdec", "faad"}, true);
  factories("h264-encode", "H.264 encoding", "Streaming, H.264 recordings, SRT outputs",
            {"vtenc_h264_hw", "vah264enc", "vah264lpenc", "nvautogpuh264enc", "nvcudah264enc",
             "nvh264enc", "qsvh264enc", "amfh264enc", "mfh264enc", "x264enc"},
            true);
  factories("aac-encode", "AAC encoding", "The sound in streams and H.264 recordings",
            {"mfaacenc", "atenc", "avenc_aac", "fdkaacenc", "voaacenc"}, true);
  factories("x264", "x264 (software H.264)",
            "Interlaced recordings, and H.264 where the graphics card can't encode", {"x264enc"},
            false);
  factories(
      "hevc-decode", "HEVC (H.265) decoding", "HEVC files and cameras",
      {"avdec_h265", "vah265dec", "nvh265dec", "vtdec_hw", "vtdec", "d3d12h265dec", "d3d11h265dec"},
      false);
  {
    // Either ProRes encoder will do, but the DNxHD one is needed as well. The detail names only
    // that one, whichever ProRes encoder was found.
    const bool prores = has_factory("vtenc_prores") || has_factory("avenc_prores_ks");
    row("prores", "ProRes and DNxHR",
        "ProRes / DNxHR recordings and replay exports, and playing such files",
        prores && has_factory("avenc_dnxhd"), "avenc_dnxhd");
  }
  factories("webrtc", "WebRTC (libnice)", "Remote guests (WHIP) and WebRTC outputs", {"nicesrc"},
            false);
  if (lin) {
    const auto note = ndi_runtime();
    row("ndi-hx", "NDI|HX decoders",
        "NDI|HX sources: many PTZ cameras and phone apps (full NDI needs nothing)",
        note.has_value(), note.value_or(""));
  }
  {
    // Without the variable there is no path to test and the runtime counts as missing; the &&
    // below then skips the file test.
    const char* dir = std::getenv("NDI_RUNTIME_DIR_V6");
    const auto lib = dir ? fs::path(dir) / ndi_library_name() : fs::path();
    const bool found = dir && fs::exists(lib, ec);
    row("ndi", "NDI runtime",
        lin ? "NDI sources and outputs" : "NDI sources (including NDI|HX) and outputs", found,
        lib.string());
  }
  if (lin)
    row("avahi", "Avahi (network discovery)", "Finding NDI and OMT sources on the network",
        fs::exists(paths.avahi_socket, ec), "running");
  // Keeps the version and age of an old yt-dlp until the end, as its row is added as missing and
  // so loses its detail.
  std::optional<std::pair<std::string, std::int64_t>> stale;
  {
    auto program = find_ytdlp();
    bool found = false;
    std::string text;
    if (program && fs::is_regular_file(*program, ec)) {
      // When no version can be had, the program still counts as found, with its path alone as the
      // detail.
      if (auto version = ytdlp_version(*program)) {
        const auto age = ytdlp_age_days(*version, std::chrono::system_clock::now());
        // More than 90 days is too old: 90 passes, 91 doesn't. An age that can't be worked out
        // passes too.
        if (age && *age > 90) {
          stale = std::pair{*version, *age};
        } else {
          found = true;
          text = fmt::format("{} ({})", *version, program->string());
        }
      } else {
        found = true;
        text = program->string();
      }
    }
    row("yt-dlp", "yt-dlp", "YouTube and other online video as inputs", found, text);
  }
  if (lin) {
    // The file test comes first and costs little; only when it fails is modinfo started to look
    // the module up for the running kernel. It must end within ten seconds with status 0, or the
    // module counts as missing.
    bool found = fs::exists(paths.v4l2loopback_module, ec);
    if (!found) {
      platform::Command cmd;
      cmd.program = paths.modinfo;
      cmd.args = {"-n", "v4l2loopback"};
      auto run = run_with_limit(cmd, std::chrono::seconds(10));
      found = run && !run->timed_out && run->status == 0;
    }
    row("v4l2loopback", "v4l2loopback",
        "The Webcam output (programme as a camera for Zoom, Teams…)", found, "v4l2loopback");
  }
  {
    const auto py = platform::python();
    row("python", "Python 3", "Python scripts", py.has_value(), py.value_or(""));
  }
  if (lin) std::erase_if(rows, [](const CheckRow& r) { return r.key == "ndi" && r.found; });
  // The row is found by key, since the erase above may have moved the rows. It stays marked as
  // missing and keeps its hints, and gains a detail as well: an age of 120 gives the version
  // followed by "out of date (120 days old)".
  if (stale)
    for (auto& r : rows)
      if (r.key == "yt-dlp")
        r.detail = fmt::format("{}: out of date ({} days old), YouTube will keep dropping out",
                               stale->first, stale->second);
  return rows;
}

std::vector<CheckRow> system_check(OsFamily family) { return detail::system_check(family, {}); }

}  // namespace qv::sources

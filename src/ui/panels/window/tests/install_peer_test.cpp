// The program as `cmake --install` lays it out in a fresh prefix, started from there with no
// QV_* folders, GST_PLUGIN_PATH or NDI_RUNTIME_DIR_V6 set: it finds its page renderer, its
// virtual sets, its picture module and (with the stand-ins' component) the stand-in NDI runtime
// relative to itself: an HTML page and an NDI source both go LIVE on the programme, and a turned
// JPEG plays upright. F1 shows the installed user guide in the window, with no network at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/api_client.hpp"
#include "support/line_client.hpp"
#include "support/operator_screen.hpp"
#include "support/switcher_process.hpp"

extern char** environ;

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using testing::SwitcherProcess;

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 160x80 JPEG whose EXIF orientation (6) says it is to be shown turned a quarter clockwise.
void write_turned_jpeg(const fs::path& path) {
  QImage img(160, 80, QImage::Format_RGB32);
  img.fill(QColor(200, 60, 30));
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(img.save(&buffer, "JPG", 100));
  // APP1: "Exif", a big-endian TIFF header and one IFD entry, Orientation (0x0112) = 6.
  static const unsigned char exif[] = {0xff, 0xe1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,
                                       0,    'M',  'M',  0x00, 0x2a, 0x00, 0x00, 0x00, 0x08,
                                       0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00,
                                       0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_GE(jpeg.size(), 2);
  jpeg.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
  std::ofstream(path, std::ios::binary).write(jpeg.constData(), jpeg.size());
}

// Whether the picture is not one flat colour: a tenth of its pixels differ from its centre's.
bool varied(const QImage& img) {
  if (img.isNull()) return false;
  const QColor mid = img.pixelColor(img.width() / 2, img.height() / 2);
  int differ = 0, total = 0;
  for (int y = 0; y < img.height(); y += 4)
    for (int x = 0; x < img.width(); x += 4) {
      const QColor c = img.pixelColor(x, y);
      ++total;
      if (std::abs(c.red() - mid.red()) + std::abs(c.green() - mid.green()) +
              std::abs(c.blue() - mid.blue()) >
          60)
        ++differ;
    }
  return differ * 10 >= total;
}

// A child process of the test, its output in a file, killed with the test.
struct Child {
  pid_t pid = -1;
  Child(const std::vector<std::string>& argv, const fs::path& out) {
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> c;
      for (const auto& a : argv) c.push_back(const_cast<char*>(a.c_str()));
      c.push_back(nullptr);
      ::execv(c[0], c.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// One install for the suite: the program and, on request, the stand-ins' component.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new test_support::TempDir{"ui-installed-prefix"};
    const auto prefix = root_->path() / "prefix";
    const auto install = fmt::format("'{}' --install '{}' --prefix '{}'", QV_CMAKE_COMMAND,
                                     QV_BUILD_DIR, prefix.string());
    const auto log = root_->path() / "install.log";
    installed_ = run(install + " > '" + log.string() + "' 2>&1") == 0;
    // A plain install leaves the stand-ins out; their component adds them.
    standins_left_out_ = !fs::exists(prefix / "lib" / "varek-switcher" / "libndi.so.6");
    installed_ =
        installed_ && run(install + " --component standins >> '" + log.string() + "' 2>&1") == 0;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    if (auto gpu = engine::gpu::pick_adapter(std::nullopt); !gpu) QV_MISSING(Gpu) << gpu.error();
    ASSERT_TRUE(installed_) << SwitcherProcess::read(root_->path() / "install.log");
  }
  static fs::path prefix() { return root_->path() / "prefix"; }
  static fs::path lib() { return prefix() / "lib" / "varek-switcher"; }

  static inline test_support::TempDir* root_ = nullptr;
  static inline bool installed_ = false;
  static inline bool standins_left_out_ = false;
  test_support::TempDir dir{"ui-installed"};
};

TEST_F(Installed, APrefixInstallRunsAnHtmlPageAndAnNdiSourceWithNoPathsSet) {
  EXPECT_TRUE(standins_left_out_);
  const auto prefix = Installed::prefix();
  const auto lib = Installed::lib();
  for (const auto& file : {
           prefix / "bin" / "switcher",
           lib / "qv-html-host",
           lib / "gstreamer-1.0" / "libgstqvndi.so",
           lib / "modules" / "libqv_pictures.so",
           prefix / "share" / "varek-switcher" / "sets" / "studio" / "set.json",
           prefix / "share" / "varek-switcher" / "templates" / "headline.html",
           prefix / "share" / "varek-switcher" / "templates" / "ograf" / "title" /
               "title.ograf.json",
           prefix / "share" / "applications" / "varek-switcher.desktop",
           prefix / "share" / "icons" / "hicolor" / "48x48" / "apps" / "varek-switcher.png",
           prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "varek-switcher.svg",
           prefix / "share" / "doc" / "varek-switcher" / "copyright",
           prefix / "share" / "doc" / "varek-switcher" / "NOTICES",
           prefix / "share" / "man" / "man1" / "switcher.1.gz",
           lib / "libndi.so.6",
           lib / "libomt.so",
           lib / "libvmx.so",
           lib / "qv-ndi-standin",
       })
    EXPECT_TRUE(fs::exists(file)) << file;
  // The page renderer drives Debian's Chromium: the notices name it, not a framework it
  // no longer carries.
  const auto notices =
      SwitcherProcess::read(prefix / "share" / "doc" / "varek-switcher" / "NOTICES");
  EXPECT_NE(notices.find("Chromium"), std::string::npos);
  EXPECT_NE(notices.find("https://www.chromium.org"), std::string::npos);
  EXPECT_EQ(notices.find("Chromium Embedded Framework"), std::string::npos);

  // Nothing of the build tree's settings reaches the installed program.
  std::vector<std::string> ours;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).starts_with("QV_")) ours.emplace_back(*e, std::strchr(*e, '='));
  for (const auto& name : ours) ::unsetenv(name.c_str());
  for (const char* name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "NDI_RUNTIME_DIR_V6",
                           "NDI_RUNTIME_DIR_V5", "OMT_LIB_DIR", "LD_LIBRARY_PATH"})
    ::unsetenv(name);
  const auto runtime = dir.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const auto home = dir.path() / "home";
  fs::create_directories(home);
  std::ofstream(dir.path() / "page.html")
      << "<!DOCTYPE html><html><body style=\"margin:0;background:rgb(32,96,224)\"></body></html>";
  write_turned_jpeg(dir.path() / "turned.jpg");

  // The installed stand-in sender, meeting the switcher in the per-user runtime folder.
  Child sender({(lib / "qv-ndi-standin").string(), "send", "INSTALLED (camera)", "-1"},
               dir.path() / "sender.log");
  ASSERT_GT(sender.pid, 0);

  const auto tcp = testing::free_port();
  const auto http = testing::free_port();
  ASSERT_NE(tcp, 0);
  ASSERT_NE(http, 0);
  SwitcherProcess::Options o;
  o.program = (prefix / "bin" / "switcher").string();
  o.own_folders = false;
  o.args = {"--http-port",       std::to_string(http), "--osc-port", "0",       "--tcp-port",
            std::to_string(tcp), "--api-bind",         "127.0.0.1",  "syn:bars"};
  o.env = {{"HOME", home.string()},
           {"XDG_CONFIG_HOME", (home / ".config").string()},
           {"XDG_STATE_HOME", (home / ".local" / "state").string()},
           {"XDG_CACHE_HOME", (home / ".cache").string()},
           {"XDG_RUNTIME_DIR", runtime.string()}};
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  const auto found = p.log().find("found NDI runtime");
  ASSERT_NE(found, std::string::npos) << p.log();
  EXPECT_NE(p.log().find("/bin/../lib/varek-switcher", found), std::string::npos) << p.log();
  testing::ApiLines api(tcp);
  ASSERT_TRUE(api.connected());
  testing::expect_live_on_programme(
      api, http, dir.path(), fs::path(QV_UI_SHOTS) / "installed",
      {
          {"html", "html:" + (dir.path() / "page.html").string(),
           [](const QImage& i) { return testing::centre_is(i, QColor(32, 96, 224)); }},
          {"ndi", "ndi:INSTALLED (camera)",
           [](const QImage& i) {
             return !testing::centre_is(i, QColor(32, 96, 224)) && varied(i);
           }},
      },
      [&] { return p.log() + "\nsender:\n" + SwitcherProcess::read(dir.path() / "sender.log"); });
  // A turned JPEG plays as an upright copy, made by the installed picture module.
  std::string error;
  ASSERT_FALSE(api.add((dir.path() / "turned.jpg").string(), &error).empty()) << error;
  EXPECT_TRUE(p.wait_log("a CMYK or turned JPEG: playing an upright RGB copy")) << p.log();
  // The installed program keeps its files where the XDG variables say.
  EXPECT_TRUE(fs::exists(home / ".local" / "state" / "Varek Switcher" / "session.lock")) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// Started from the prefix with no arguments, the program opens bars, the NV12 test source and
// the default graphics from the installed templates folder, the folder the Graphics chooser
// starts in (its "ograf" folder the OGraf chooser's).
TEST_F(Installed, AStartWithoutArgumentsTakesTheInstalledDefaultGraphics) {
  const auto home = dir.path() / "home";
  const auto runtime = dir.path() / "runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const auto http = testing::free_port();
  ASSERT_NE(http, 0);
  SwitcherProcess::Options o;
  o.program = (prefix() / "bin" / "switcher").string();
  o.own_folders = false;
  o.args = {"--http-port", std::to_string(http), "--osc-port", "0", "--tcp-port",
            "0",           "--api-bind",         "127.0.0.1"};
  o.env = {{"HOME", home.string()},
           {"XDG_CONFIG_HOME", (home / ".config").string()},
           {"XDG_STATE_HOME", (home / ".local" / "state").string()},
           {"XDG_CACHE_HOME", (home / ".cache").string()},
           {"XDG_RUNTIME_DIR", runtime.string()}};
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("control API: http://")) << p.log();
  nlohmann::json s;
  SwitcherProcess::wait_for([&] {
    s = nlohmann::json::parse(testing::curl(http, "/api/state"), nullptr, false);
    return s.is_object() && s["inputs"].size() >= 6;
  });
  ASSERT_TRUE(s.is_object() && s["inputs"].is_array()) << p.log();
  std::vector<std::string> specs;
  for (const auto& i : s["inputs"]) specs.push_back(i.value("spec", ""));
  const auto templates = fs::canonical(prefix() / "share" / "varek-switcher" / "templates");
  EXPECT_EQ(specs, (std::vector<std::string>{
                       "syn:bars",
                       "syn:nv12:50",
                       "html:" + (templates / "clock-bug.html").string(),
                       "html:" + (templates / "headline.html").string(),
                       "html:" + (templates / "name-strap.html").string(),
                       "ograf:" + (templates / "ograf" / "title" / "title.ograf.json").string(),
                   }))
      << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// The value of `key` in the desktop entry's main group.
std::string entry_value(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return {};
}

// The installed program's window on an X server, as a window manager sees it: its WM_CLASS is
// the one the installed desktop entry names, it has a title and an icon, and Exec and Icon name
// the installed program and icon.
TEST_F(Installed, TheWindowIsTheDesktopEntrysApplication) {
  const auto entry = prefix() / "share" / "applications" / "varek-switcher.desktop";
  const auto wm_class = entry_value(entry, "StartupWMClass");
  ASSERT_FALSE(wm_class.empty());
  EXPECT_EQ(entry_value(entry, "Exec").substr(0, 9), "switcher ");
  EXPECT_TRUE(fs::exists(prefix() / "bin" / "switcher"));
  EXPECT_TRUE(fs::exists(prefix() / "share" / "icons" / "hicolor" / "256x256" / "apps" /
                         (entry_value(entry, "Icon") + ".png")));
  const auto home = dir.path() / "home";
  fs::create_directories(home);
  // On its own X server: waits for the program's window (listed with its class by xwininfo),
  // then reads that window's properties and ends the program.
  const auto script = dir.path() / "window.sh";
  std::ofstream(script) << R"sh(
"$1" --no-api syn:bars > "$2" 2>&1 &
pid=$!
id=
for i in $(seq 1200); do
  id=$(xwininfo -root -tree | awk '/\("switcher" / { for (f = 1; f <= NF; f++) if ($f ~ /^[0-9]+x[0-9]+[+-]/) { split($f, g, "x"); if (g[1] + 0 >= 640) { print $1; exit } } }')
  [ -n "$id" ] && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.05
done
if [ -n "$id" ]; then
  xprop -id "$id" WM_CLASS WM_NAME
  xprop -id "$id" _NET_WM_ICON | head -c 200 | head -1
fi
kill -TERM $pid
wait $pid
)sh";
  const auto out = dir.path() / "window.txt";
  const auto command = fmt::format(
      "env HOME='{}' XDG_CONFIG_HOME='{}/.config' XDG_STATE_HOME='{}/.local/state' "
      "QT_QPA_PLATFORM=xcb QV_AUDIO_SINK=none QV_RELEASES_URL=http://127.0.0.1:9/r.json "
      "xvfb-run -a -s '-screen 0 1920x1080x24' sh '{}' '{}' '{}' > '{}' 2>&1",
      home.string(), home.string(), home.string(), script.string(),
      (prefix() / "bin" / "switcher").string(), (dir.path() / "switcher.log").string(),
      out.string());
  EXPECT_EQ(run(command), 0) << SwitcherProcess::read(out)
                             << SwitcherProcess::read(dir.path() / "switcher.log");
  const auto seen = SwitcherProcess::read(out);
  EXPECT_NE(seen.find("WM_CLASS(STRING) = \"switcher\", \"" + wm_class + "\""), std::string::npos)
      << seen << SwitcherProcess::read(dir.path() / "switcher.log");
  // A title, whatever text type xprop names for it.
  const auto name = seen.find("WM_NAME(");
  ASSERT_NE(name, std::string::npos) << seen;
  const auto value = seen.find(") = \"", name);
  ASSERT_NE(value, std::string::npos) << seen;
  EXPECT_NE(seen.substr(value + 5, 1), "\"") << "an empty title\n" << seen;
  EXPECT_NE(seen.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << seen;
}

// F1 in the installed program, on a screen of each size, in a network namespace of its own with
// no interface up: the guide is the file the install put under share/doc, shown in the window.
class InstalledGuide : public Installed, public ::testing::WithParamInterface<testing::Screen> {};

TEST_P(InstalledGuide, F1ShowsTheInstalledUserGuideWithNoNetwork) {
  const auto screen = GetParam();
  if (auto tool = testing::missing_x_tool()) {
    if (std::getenv("CI")) FAIL() << *tool << " not installed (scripts/install-deps.sh)";
    GTEST_SKIP() << *tool << " not installed (scripts/install-deps.sh)";
  }
  const bool isolated = run("unshare -rn true > /dev/null 2>&1") == 0;
  if (!isolated) {
    if (std::getenv("CI")) FAIL() << "unshare -rn: no user and network namespaces here";
    GTEST_SKIP() << "unshare -rn: no user and network namespaces here";
  }
  const auto guide = prefix() / "share" / "doc" / "varek-switcher" / "user-guide.md";
  ASSERT_TRUE(fs::is_regular_file(guide));
  records::SwitcherConfig config;
  config.eula_accepted = std::string(misc_ui::eula_version());
  config.welcomed = true;
  ASSERT_TRUE(records::ConfigFile(dir / "cfg").save(config));

  testing::OperatorScreen op(dir.path(), screen, {"--no-api", "syn:bars"}, "guide",
                             (prefix() / "bin" / "switcher").string(), {"unshare", "-rn"});
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_FALSE(op.window().isNull());
  EXPECT_FALSE(testing::dialog_frame(op.window())) << "a dialog before F1";
  ASSERT_TRUE(op.key("F1"));
  const auto shown = "user guide: showing file=" + fs::canonical(guide).string();
  ASSERT_TRUE(op.program().wait_log(shown)) << op.program().log();
  const auto picture = op.window();
  const auto frame = testing::dialog_frame(picture);
  ASSERT_TRUE(frame) << "no dialog after F1";
  EXPECT_GE(frame->width(), std::min(800, screen.width - 100));
  op.keep("f1");
  // Esc closes it, as every dialog.
  ASSERT_TRUE(op.key("Escape"));
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return !testing::dialog_frame(op.window()); }));
  EXPECT_EQ(op.program().log().find("user guide: not found"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Screens, InstalledGuide,
                         ::testing::Values(testing::Screen{1366, 768}, testing::Screen{1920, 1080}),
                         [](const auto& info) {
                           return fmt::format("{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui

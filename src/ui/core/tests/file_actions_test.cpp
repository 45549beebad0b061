// The off-thread file actions: each dialog's request, one posted answer per action (none after
// the loop ended), the virtual camera set-up's error paths and the REC ALL stop count.
#include "core/file_actions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "qv/test_support/files.hpp"

namespace qv::ui::files {
namespace {

using A = FileAction;
namespace fs = std::filesystem;

// The messages posted so far, waiting (with a generous safety net) for `count` of them.
std::vector<Message> wait_for(MessageQueue& queue, std::size_t count) {
  // Each take may bring several messages, and all of them are kept in order, so the result can
  // hold more than `count`. After 30 s it returns what it has, even nothing, so callers must check
  // the size before indexing.
  std::vector<Message> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (auto& m : queue.take()) got.push_back(std::move(m));
    if (got.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return got;
}

// `context` is initialised from `queue` and `dialogs`, so it must stay declared after them. A test
// keeps its own handles to both and can script answers or read messages while the actions hold the
// same objects.
struct Fixture {
  std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  Context context{queue, dialogs, platform::Workers{}};
};

// Checks request() on its own, with no dialog opened and nothing posted. The folders are made on
// disk because the expected start folder depends on them: "pages" exists and is offered although
// x.html was never written, while "gone" doesn't exist and gives no folder.
TEST(FileActions, EachDialogsRequest) {
  test_support::TempDir dir("file-actions");
  fs::create_directories(dir / "pages");
  fs::create_directories(dir / "templates" / "ograf");
  fs::create_directories(dir / "bare");
  const FileFilter all{"All files", {}};
  // Rows are filled by position, so the order of these fields matters, the three flags at the end
  // above all. A row that opens a single existing file leaves the flags off and gets false for
  // each.
  struct Case {
    A action;
    Values values;
    std::string title;
    std::vector<FileFilter> filters;
    std::string name;
    std::optional<fs::path> folder;
    bool save = false, pick_folder = false, many = false;
  };
  // Starts from default Values and changes just the fields a row is about. The lambda runs at
  // once, while the table is being built, so capturing `dir` by reference is enough.
  auto with = [](auto f) {
    Values v;
    f(v);
    return v;
  };
  const std::vector<Case> cases{
      {A::SavePrompterScript,
       {},
       "Save the prompter script",
       {{"Script (text, Markdown)", {"txt", "md"}}},
       "script.md",
       {},
       true},
      {A::OpenPrompterScript,
       {},
       "Open a prompter script",
       {{"Script (text, Markdown)", {"txt", "md", "markdown", "text"}}, all},
       "",
       {}},
      {A::OpenPrompterScript,
       with([&](Values& v) { v.prompter_file = dir / "pages" / "a.md"; }),
       "Open a prompter script",
       {{"Script (text, Markdown)", {"txt", "md", "markdown", "text"}}, all},
       "",
       dir / "pages"},
      {A::PickInputFile,
       with([&](Values& v) { v.input_address = "html:file://" + (dir / "pages/x.html").string(); }),
       "Choose the input's new file",
       {},
       "",
       dir / "pages"},
      {A::PickInputFile,
       with([&](Values& v) { v.input_address = "ograf:" + (dir / "gone/m.json").string(); }),
       "Choose the input's new file",
       {},
       "",
       std::nullopt},
      {A::ExportControlProfile,
       {},
       "Export the control surface mapping",
       {{"Control surface profile", {"qvcontrol"}}},
       "controls.qvcontrol",
       {},
       true},
      {A::ImportControlProfile,
       {},
       "Import a control surface profile",
       {{"Control surface profile", {"qvcontrol", "json"}}},
       "",
       {}},
      {A::PickRecordFolder, {}, "Record into", {}, "", {}, false, true},
      {A::OpenSdpOrGraphic,
       with([](Values& v) { v.add_kind = Values::AddKind::St2110; }),
       "Add an ST 2110 stream's SDP",
       {{"SDP", {"sdp", "txt"}}, all},
       "",
       {}},
      {A::OpenSdpOrGraphic,
       with([&](Values& v) {
         // The templates folder is the start folder for this kind. The "Add a file" row below sets
         // the same folder but leaves the kind at its default, and there no folder is expected.
         v.add_kind = Values::AddKind::Graphic;
         v.templates = dir / "templates";
       }),
       "Add a graphic",
       {{"HTML template or OGraf manifest", {"html", "htm", "json"}}, all},
       "",
       dir / "templates"},
      {A::OpenSdpOrGraphic,
       with([&](Values& v) { v.templates = dir / "templates"; }),
       "Add a file",
       {{"Video, image",
         {"mp4", "mov", "mkv", "mxf", "ts", "m2ts", "webm", "avi", "png", "jpg", "jpeg"}},
        all},
       "",
       {}},
      {A::OpenOgrafFolder,
       with([&](Values& v) { v.templates = dir / "templates"; }),
       "An OGraf graphic's folder",
       {},
       "",
       dir / "templates" / "ograf",
       false,
       true},
      {A::OpenOgrafFolder,
       with([&](Values& v) { v.templates = dir / "bare"; }),
       "An OGraf graphic's folder",
       {},
       "",
       {},
       false,
       true},
      {A::OpenLogo, {}, "Workstation logo", {{"Logo (SVG, PNG)", {"svg", "png"}}}, "", {}},
      {A::ImportScripts,
       {},
       "Import scripts",
       {{"Scripts (Lua, Python, Varek Switcher scripts)", {"lua", "py", "qvscripts"}}, all},
       "",
       {},
       false,
       false,
       true},
      {A::ExportScript,
       with([](Values& v) { v.script_name = "Intro"; }),
       "Export the script",
       {{"Lua", {"lua"}}},
       "Intro.lua",
       {},
       true},
      {A::ExportScript,
       with([](Values& v) { v.script_lang = records::Lang::Python; }),
       "Export the script",
       {{"Python", {"py"}}},
       "script.py",
       {},
       true},
      {A::ExportScriptsBundle,
       {},
       "Export every script",
       {{"Varek Switcher scripts", {"qvscripts"}}},
       "scripts.qvscripts",
       {},
       true},
      {A::ExportScriptsBundle,
       with([](Values& v) { v.production_file = "/shows/Friday Night.tzlproj"; }),
       "Export every script",
       {{"Varek Switcher scripts", {"qvscripts"}}},
       "Friday Night.qvscripts",
       {},
       true},
      {A::PickRecordingFile,
       {},
       "Record to",
       {{"Matroska (crash-safe)", {"mkv"}}, {"MP4", {"mp4"}}},
       "show.mkv",
       {},
       true},
      {A::PickRecordingFile,
       with([](Values& v) { v.production_file = "/shows/news.tzlproj"; }),
       "Record to",
       {{"Matroska (crash-safe)", {"mkv"}}, {"MP4", {"mp4"}}},
       "news.mkv",
       {},
       true},
      {A::PickVsetPicture,
       with([](Values& v) { v.foreground = true; }),
       "The set's foreground (a PNG with transparency: a desk)",
       {{"Picture or video", {"png", "jpg", "jpeg", "mp4", "mov", "mkv", "webm"}}, all},
       "",
       {}},
      {A::PickVsetPicture,
       {},
       "The set's background (a picture or video; 4K keeps close-ups sharp)",
       {{"Picture or video", {"png", "jpg", "jpeg", "mp4", "mov", "mkv", "webm"}}, all},
       "",
       {}},
      {A::PickReplayFolder, {}, "Replay recordings folder", {}, "", {}, false, true},
  };
  for (const auto& c : cases) {
    // The request is worked out from the action and the values alone, so one action can appear in
    // several rows with different values, as the prompter script with and without a file already
    // open.
    const FileRequest r = request(c.action, c.values);
    SCOPED_TRACE(c.title);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.filters, c.filters);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.folder, c.folder);
    EXPECT_EQ(r.save, c.save);
    EXPECT_EQ(r.pick_folder, c.pick_folder);
    EXPECT_EQ(r.many, c.many);
    // Looks at each filter but the last. Writing it as i + 1 < size() matters for an empty list:
    // size() - 1 would wrap round to a huge unsigned number and the loop would read outside the
    // vector.
    for (std::size_t i = 0; i + 1 < r.filters.size(); ++i)
      EXPECT_NE(r.filters[i].name, "All files") << "\"All files\" comes last";
  }
}

TEST(FileActions, OneAnswerPostedPerDialog) {
  Fixture f;
  // One entry per dialog, used in the order the dialogs open; nullopt is a cancel. The third start
  // therefore gets the logo and the fourth gets the second cancel.
  f.dialogs->answers = {"/shows/a.md", std::nullopt, "/img/logo.svg", std::nullopt};
  Values v;
  // These two fields aren't used to choose the file. They are expected back in the answer, so that
  // it can be matched to the input and the scope that asked.
  v.input = 42;
  v.production = true;
  start(f.context, A::OpenPrompterScript, v);
  start(f.context, A::ImportControlProfile, v);  // cancelled
  start(f.context, A::OpenLogo, {});
  start(f.context, A::ImportScripts, {});       // cancelled
  start(f.context, A::SetupVirtualCamera, {});  // opens no dialog
  // There is no waiting here: the test counts on the scripted dialogs having answered by the time
  // start() returns.
  const auto got = f.queue->take();
  // Five starts give four messages and four requests, because the virtual camera opens no dialog
  // and start() posts nothing for it. These are ASSERTs since the lines below index into the list.
  ASSERT_EQ(got.size(), 4u);
  ASSERT_EQ(f.dialogs->requests.size(), 4u);
  const auto& first = ui::get<msg::FileActionDone>(got[0]);
  EXPECT_EQ(first.action, A::OpenPrompterScript);
  EXPECT_EQ(first.path, "/shows/a.md");
  EXPECT_EQ(first.input, 42u);
  EXPECT_TRUE(first.production);
  const auto& cancelled = ui::get<msg::FileActionDone>(got[1]);
  EXPECT_EQ(cancelled.action, A::ImportControlProfile);
  EXPECT_FALSE(cancelled.path) << "a cancel posts no path";
  EXPECT_TRUE(cancelled.production) << "routed by the scope it was asked for";
  // The logo comes back as a message type of its own and not as FileActionDone, so the action
  // can't be read from it.
  EXPECT_EQ(ui::get<msg::LogoChosen>(got[2]).path, "/img/logo.svg");
  const auto& none = ui::get<msg::FileActionDone>(got[3]);
  EXPECT_EQ(none.action, A::ImportScripts);
  EXPECT_FALSE(none.paths);

  // Importing scripts lets the user pick many files, so its answer is in `paths` and not in
  // `path`. A single pick still arrives as a list, of one.
  f.dialogs->answers = {"/a.lua"};
  start(f.context, A::ImportScripts, {});
  const auto many = f.queue->take();
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(ui::get<msg::FileActionDone>(many[0]).paths, (std::vector<std::string>{"/a.lua"}));

  // The loop has ended: the answer is dropped, nothing breaks.
  f.queue->end();
  // The dialog is still opened after the end, and just the posting fails: 4 requests from the
  // first round, 1 from the second import and 1 from here make the 6 checked below.
  f.dialogs->answers = {"/late.md"};
  start(f.context, A::SavePrompterScript, {});
  EXPECT_TRUE(f.queue->take().empty());
  EXPECT_EQ(f.dialogs->requests.size(), 6u);
}

// Puts `script` on PATH as pkexec for one case, restoring PATH after.
class FakePkexec {
 public:
  // Its directory goes in front of the old PATH, so a lookup of pkexec finds this script before an
  // installed one. The rest of PATH stays, because the script bodies need tools such as dirname.
  explicit FakePkexec(const std::string& body) : dir_("pkexec") {
    const auto file = dir_ / "pkexec";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. That
    // has to come before the script is run: Linux refuses to execute a file that is still open for
    // writing.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
    // getenv gives null when PATH is unset, and a std::string can't be assigned from null. The
    // text is copied before setenv, which may invalidate the pointer.
    if (const char* p = std::getenv("PATH")) old_ = p;
    ::setenv("PATH", (dir_.path().string() + ":" + old_).c_str(), 1);
  }
  // PATH belongs to the whole process, so each fake is kept to a block of its own. This body runs
  // before the members are destroyed, so the lookup path no longer names the directory when `dir_`
  // goes.
  ~FakePkexec() { ::setenv("PATH", old_.c_str(), 1); }
  fs::path path() const { return dir_.path(); }

 private:
  test_support::TempDir dir_;
  std::string old_;
};

// Runs the set-up on a real worker and hands back the error from its one posted answer. nullopt
// means that it succeeded, so a missing answer gets a text of its own and can't pass for success.
std::optional<std::string> setup_error(const platform::Command& command) {
  Fixture f;
  EXPECT_TRUE(setup_virtual_camera(f.context, command));
  const auto got = wait_for(*f.queue, 1);
  EXPECT_EQ(got.size(), 1u);
  // EXPECT_EQ reports a failure but carries on, so the empty case has to leave here before got[0]
  // is read.
  if (got.empty()) return "no answer";
  const auto& done = ui::get<msg::FileActionDone>(got[0]);
  EXPECT_EQ(done.action, A::SetupVirtualCamera);
  return done.error;
}

TEST(VirtualCamera, ErrorPaths) {
  EXPECT_EQ(virtual_camera_command().program, "pkexec");
  // The arguments are separate words handed to the program with no shell quoting: the card label
  // has a blank in it and is still one argument.
  EXPECT_EQ(virtual_camera_command().args,
            (std::vector<std::string>{"modprobe", "v4l2loopback", "devices=1", "video_nr=42",
                                      "card_label=Varek Switcher", "exclusive_caps=1"}));
  // Here the program can't be started at all, and the system's reason is added to the text. The
  // message says pkexec although another name was given.
  EXPECT_EQ(setup_error(virtual_camera_command("no-such-pkexec-anywhere")),
            "couldn't run pkexec: No such file or directory");
  {
    // This one starts and then fails, which is a different path from the case above: the exit
    // status leads to the hint about the missing module package.
    FakePkexec fake("exit 127");
    EXPECT_EQ(setup_error(virtual_camera_command()),
              "couldn't load v4l2loopback (is v4l2loopback-dkms installed?)");
  }
  {
    // A password given and the module loaded: no error, and pkexec saw exactly these words.
    FakePkexec fake("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"");
    // The script writes each argument on a line of its own into a file beside itself. The label
    // staying on one line shows that its blank didn't split it. The file can be read at once,
    // because the answer has already been waited for.
    EXPECT_EQ(setup_error(virtual_camera_command()), std::nullopt);
    EXPECT_EQ(test_support::read_file(fake.path() / "args"),
              "modprobe\nv4l2loopback\ndevices=1\nvideo_nr=42\ncard_label=Varek Switcher\n"
              "exclusive_caps=1\n");
  }
}

// Workers whose every attempt to start a thread fails with this text, as when the system has no
// threads left. The callers put their own words in front of it, which is what the tests compare.
platform::WorkersOptions no_threads() {
  platform::WorkersOptions o;
  o.start = [](std::string, platform::ThreadBody) -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  return o;
}

// When no thread can be had, the error is the return value and the queue stays empty. A caller
// must therefore look at the result, as no message will follow.
TEST(VirtualCamera, NoWorkerIsAStatusNotAStop) {
  Fixture f;
  f.context.workers = platform::Workers(no_threads());
  const auto started = setup_virtual_camera(f.context, virtual_camera_command("true"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "could not start the virtual camera set-up: Resource temporarily unavailable");
  EXPECT_TRUE(f.queue->take().empty());
}

TEST(RecAllStop, CountReturnsToZero) {
  Fixture f;
  // The count is shared with the tasks, each of which takes one off when its stop is done, so it
  // needs to be atomic and owned by both sides.
  auto stopping = std::make_shared<std::atomic<int>>(0);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> stopped{0};
  // Each stop blocks until `release` is set. Without that, a quick worker could finish and count
  // itself out before the check for 3, which would then fail now and then.
  auto stop = [&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    ++stopped;
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stop_output_task(f.context, stop, stopping));
  EXPECT_EQ(stopping->load(), 3) << "counted in before the workers run";
  {
    // Set under the mutex that the waiting predicate is read under. Otherwise a worker could see
    // false, miss the notify and then sleep for good.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // The deadline turns a count that never comes back into a failed check instead of a test that
  // hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (stopping->load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(stopping->load(), 0);
  // Read right after the count reaches zero, so it also shows that a task counts itself out after
  // its stop has run and not before.
  EXPECT_EQ(stopped.load(), 3);

  // Without a worker the stop still happens, here, and the count still comes back.
  f.context.workers = platform::Workers(no_threads());
  // The stop runs on the calling thread before the function returns, so the fourth stop is seen
  // below with no waiting. The result is still an error, so the caller must not take it to mean
  // that the recording goes on, nor stop it again.
  const auto inline_stop = stop_output_task(
      f.context, [&] { ++stopped; }, stopping);
  ASSERT_FALSE(inline_stop);
  EXPECT_EQ(inline_stop.error(),
            "could not start the recording stop: Resource temporarily unavailable");
  EXPECT_EQ(stopped.load(), 4);
  EXPECT_EQ(stopping->load(), 0);
}

}  // namespace
}  // namespace qv::ui::files

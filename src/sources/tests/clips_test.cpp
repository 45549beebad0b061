// Clip inputs on MediaSource with files made at test time whose pictures carry their number:
// looping, holding, in points, pause offsets, the control words, tally and PTZ, reopening and
// reconnecting, stream routing and the downmix rule.
#include "support/clips.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "media_run.hpp"
#include "qv/media/gst.hpp"
#include "qv/net/testing/loopback.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/media.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/threads.hpp"
#include "support/wait.hpp"

// ---- a small NDI-like source element: tally and PTZ properties, optionally failing ----

namespace {

// `parent` has to come first, as GObject casts the same pointer between the types. `ptz` and
// `fail_with` are owned strings, freed when replaced and at the end. GObject zeroes the rest, so
// the flags start FALSE and the strings null.
struct QvTestNdi {
  GstBin parent;
  gboolean program;
  gboolean preview;
  gboolean ptz_supported;
  gchar* ptz;
  gchar* fail_with;
  gboolean fail_flow;
};
struct QvTestNdiClass {
  GstBinClass parent_class;
};

// GObject reserves property id 0, so PROP_0 only takes up that place and the real ids start at 1.
enum {
  PROP_0,
  PROP_TALLY_PROGRAM,
  PROP_TALLY_PREVIEW,
  PROP_PTZ,
  PROP_PTZ_SUPPORTED,
  PROP_FAIL,
  PROP_FAIL_FLOW
};

// Generates qv_test_ndi_get_type and qv_test_ndi_parent_class, and ties in the class_init and init
// functions below by their names. Renaming one of those breaks the type.
G_DEFINE_TYPE(QvTestNdi, qv_test_ndi, GST_TYPE_BIN)

void qv_test_ndi_set(GObject* o, guint id, const GValue* v, GParamSpec*) {
  auto* s = reinterpret_cast<QvTestNdi*>(o);
  switch (id) {
    case PROP_TALLY_PROGRAM:
      s->program = g_value_get_boolean(v);
      break;
    case PROP_TALLY_PREVIEW:
      s->preview = g_value_get_boolean(v);
      break;
    case PROP_PTZ:
      g_free(s->ptz);
      s->ptz = g_value_dup_string(v);
      break;
    case PROP_PTZ_SUPPORTED:
      s->ptz_supported = g_value_get_boolean(v);
      break;
    case PROP_FAIL:
      g_free(s->fail_with);
      s->fail_with = g_value_dup_string(v);
      // A format that can't be negotiated lets no frame through: without this the test source's
      // first frames could reach the source before its error does.
      if (s->fail_with) {
        GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(s), "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr,
            nullptr);
        gst_object_unref(pad);
      }
      break;
    case PROP_FAIL_FLOW:
      s->fail_flow = g_value_get_boolean(v);
      break;
  }
}

void qv_test_ndi_get(GObject* o, guint id, GValue* v, GParamSpec*) {
  auto* s = reinterpret_cast<QvTestNdi*>(o);
  switch (id) {
    case PROP_TALLY_PROGRAM:
      g_value_set_boolean(v, s->program);
      break;
    case PROP_TALLY_PREVIEW:
      g_value_set_boolean(v, s->preview);
      break;
    case PROP_PTZ:
      g_value_set_string(v, s->ptz);
      break;
    case PROP_PTZ_SUPPORTED:
      g_value_set_boolean(v, s->ptz_supported);
      break;
    case PROP_FAIL:
      g_value_set_string(v, s->fail_with);
      break;
    case PROP_FAIL_FLOW:
      g_value_set_boolean(v, s->fail_flow);
      break;
  }
}

// Posts the error on the step to PLAYING but still hands the step to the parent class, so the
// state change isn't refused. The player learns of the failure from the bus, as it would with a
// real element.
GstStateChangeReturn qv_test_ndi_change(GstElement* e, GstStateChange t) {
  auto* s = reinterpret_cast<QvTestNdi*>(e);
  if (t == GST_STATE_CHANGE_PAUSED_TO_PLAYING && s->fail_with) {
    // A streaming thread's error says only "Internal data stream error.".
    if (s->fail_flow)
      GST_ELEMENT_FLOW_ERROR(e, GST_FLOW_ERROR);
    else
      GST_ELEMENT_ERROR(e, CORE, NEGOTIATION, ("%s", s->fail_with), (nullptr));
  }
  return GST_ELEMENT_CLASS(qv_test_ndi_parent_class)->change_state(e, t);
}

// The strings go before the parent's finalize, because that call frees the instance they are
// stored in.
void qv_test_ndi_finalize(GObject* o) {
  auto* s = reinterpret_cast<QvTestNdi*>(o);
  g_free(s->ptz);
  g_free(s->fail_with);
  G_OBJECT_CLASS(qv_test_ndi_parent_class)->finalize(o);
}

void qv_test_ndi_class_init(QvTestNdiClass* k) {
  auto* oc = G_OBJECT_CLASS(k);
  oc->set_property = qv_test_ndi_set;
  oc->get_property = qv_test_ndi_get;
  oc->finalize = qv_test_ndi_finalize;
  GST_ELEMENT_CLASS(k)->change_state = qv_test_ndi_change;
  const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(oc, PROP_TALLY_PROGRAM,
                                  g_param_spec_boolean("tally-program", "", "", FALSE, rw));
  g_object_class_install_property(oc, PROP_TALLY_PREVIEW,
                                  g_param_spec_boolean("tally-preview", "", "", FALSE, rw));
  g_object_class_install_property(oc, PROP_PTZ, g_param_spec_string("ptz", "", "", nullptr, rw));
  g_object_class_install_property(oc, PROP_PTZ_SUPPORTED,
                                  g_param_spec_boolean("ptz-supported", "", "", FALSE, rw));
  g_object_class_install_property(oc, PROP_FAIL,
                                  g_param_spec_string("fail-with", "", "", nullptr, rw));
  g_object_class_install_property(oc, PROP_FAIL_FLOW,
                                  g_param_spec_boolean("fail-flow", "", "", FALSE, rw));
}

// Builds a live 64x32 picture at 25 frames a second and shows its end as the bin's own "src" pad.
// That ghost pad is also where the "fail-with" property hangs its dropping probe. The bin takes
// over the new elements, while the pad reference from the lookup has to be given back here.
void qv_test_ndi_init(QvTestNdi* s) {
  GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
  g_object_set(src, "is-live", TRUE, nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  GstCaps* c = gst_caps_from_string("video/x-raw,width=64,height=32,framerate=25/1");
  g_object_set(caps, "caps", c, nullptr);
  gst_caps_unref(c);
  gst_bin_add_many(GST_BIN(s), src, caps, nullptr);
  gst_element_link(src, caps);
  GstPad* pad = gst_element_get_static_pad(caps, "src");
  gst_element_add_pad(GST_ELEMENT(s), gst_ghost_pad_new("src", pad));
  gst_object_unref(pad);
}

}  // namespace

namespace qv::sources {
namespace {
namespace fs = std::filesystem;
using Kind = SourceStatus::Kind;
using testing::Taker;
using testing::wait_for;

struct NdiLike {
  bool ptz_supported = false;
  const char* fail_with = nullptr;
  bool fail_flow = false;
};

// The builder runs again for each build of the pipeline, so a reopened source gets a fresh element
// with the same settings. Sinking the floating reference makes the returned element an owned one.
std::unique_ptr<MediaSource> ndi_like(NdiLike how, SourceOptions o = {}) {
  auto build =
      std::make_shared<const ElementBuilder>([how]() -> std::expected<GstElement*, std::string> {
        auto* e = GST_ELEMENT(g_object_new(qv_test_ndi_get_type(), nullptr));
        gst_object_ref_sink(e);
        g_object_set(e, "ptz-supported", how.ptz_supported, "fail-flow", how.fail_flow, "fail-with",
                     how.fail_with, nullptr);
        return e;
      });
  return std::make_unique<MediaSource>(o, input::Element{build, "NDI-like"}, "NDI-like",
                                       common::InputKind::Ndi);
}

// The first element of the running pipeline whose type is `type`.
media::Element find_in_run(MediaSource& s, GType type) {
  // Takes a snapshot of the pipeline that runs now; after a rebuild the element found here belongs
  // to the old one. Without a pipeline the result is empty, and otherwise it carries its own
  // reference.
  auto [pipeline, run] = s.shared()->current();
  if (!pipeline) return {};
  media::Element found;
  media::for_each_element(
      GST_BIN(pipeline.get()),
      [&](GstElement* e) {
        if (!found && G_TYPE_CHECK_INSTANCE_TYPE(e, type)) found = media::ref(e);
      },
      media::BinWalk::Which::Nested);
  return found;
}

// A bin parsed from a description, with its unconnected pads ghosted (an owned reference).
std::expected<GstElement*, std::string> parsed_bin(const std::string& description) {
  media::Error err;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, err.out());
  if (!bin) return std::unexpected(err->message);
  gst_object_ref_sink(bin);
  return bin;
}

// The frame queue is kept short on purpose of the tests below: with room for 8 frames the decoder
// soon fills it and has to wait, which the pause and stall tests rely on.
struct Queues {
  std::shared_ptr<common::FrameQueue> frames = common::FrameQueue::create(8);
  std::shared_ptr<common::AudioQueue> audio = common::AudioQueue::create(std::chrono::seconds(2));
};

// The two clip files are made once for the whole suite and are only read by the tests. The queues
// belong to the single test, so frames left by one can't reach the next.
class Clips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gst_init_error());
    dir_ = new test_support::TempDir("clips");
    // 30 frames at 25 a second last 1.2 s, so a time in seconds times 25 is a frame number. The
    // long clip has 140 frames at 10 a second, 14 s, and its frames lie 100 ms apart.
    short_clip_ = testing::make_clip(*dir_ / "short clip.mkv", {.frames = 30});
    long_clip_ = testing::make_clip(*dir_ / "long.mkv", {.frames = 140, .fps_num = 10});
  }
  static void TearDownTestSuite() { delete dir_; }

  // A clip source of the short file, started.
  std::unique_ptr<MediaSource> clip(const fs::path& file, bool loop,
                                    std::optional<std::pair<double, double>> points = {},
                                    SourceOptions o = settings_for(SourceKind::Media, false)) {
    o.loop = loop;
    auto made = start_player(file.string(), o, SourceKind::Media);
    EXPECT_TRUE(made) << made.error();
    if (!made) return nullptr;
    if (points) {
      // The points go in between making the player and starting it, so the first run already
      // begins at the in point. The playlist's mutex is needed even here, because the duration
      // probe writes to the items on a thread of its own. 0.4 s becomes 400000000 ns.
      auto p = (*made)->clip();
      std::lock_guard lock(p->mutex);
      p->items[0].in_ns = static_cast<std::uint64_t>(points->first * 1e9);
      p->items[0].out_ns = static_cast<std::uint64_t>(points->second * 1e9);
    }
    EXPECT_TRUE((*made)->start(q_.frames, q_.audio));
    return std::move(*made);
  }

  // Clip settings with the stall watchdog on and a limit a third of the tests' one-second holds
  // (shorter ones count a starved decoder on a loaded machine as a stall).
  static SourceOptions watched() {
    auto o = settings_for(SourceKind::Media, false);
    o.watch_stall = true;
    o.stall_after = std::chrono::milliseconds(300);
    return o;
  }

  inline static test_support::TempDir* dir_ = nullptr;
  inline static fs::path short_clip_;
  inline static fs::path long_clip_;
  Queues q_;
};

// Follows the picture numbers through two loops. With the points 0.4 and 0.8 at 25 frames a
// second, a pass runs from frame 10 to frame 19: frame 20 would start at 0.8, and the out point
// itself is not shown.
TEST_F(Clips, LoopOnContinuesFromTheInPointWithoutEmptyingTheQueues) {
  struct Case {
    std::optional<std::pair<double, double>> points;
    std::uint32_t first, last;  // frame numbers of one pass
  };
  for (const Case& c : {Case{std::nullopt, 0, 29}, Case{std::pair{0.4, 0.8}, 10, 19}}) {
    Queues fresh;
    // New queues for each case, since frames of the source just stopped may still lie in the old
    // ones and would spoil the first number.
    q_ = fresh;
    auto s = clip(short_clip_, true, c.points);
    ASSERT_TRUE(s);
    Taker take(q_.frames);
    auto prev = take.next();
    ASSERT_TRUE(prev);
    EXPECT_EQ(prev->number, c.first);
    int wraps = 0;
    // The second wrap shows that a loop can follow a loop. After the last number of a pass the
    // next must be the first again, so a missing, doubled or extra frame at the seam fails at
    // once.
    while (wraps < 2) {
      auto f = take.next();
      ASSERT_TRUE(f) << "after frame " << prev->number;
      const auto expected = prev->number == c.last ? c.first : prev->number + 1;
      ASSERT_EQ(f->number, expected);
      ASSERT_GT(f->time, prev->time) << "stamps keep rising across the loop";
      if (f->number == c.first) ++wraps;
      prev = f;
    }
    EXPECT_EQ(take.dropped(), 0u);
    EXPECT_EQ(s->builds(), 1u) << "a loop is a seek, not a rebuild";
    s->stop();
  }
}

// The out point of 100 s lies far beyond the 1.2 s file, so the end of the file ends the pass.
// Frames 10 to 29 must come once each before the source reports Ended.
TEST_F(Clips, LoopOffHoldsTheLastFrameAndRestartPlaysFromTheInPoint) {
  auto s = clip(short_clip_, false, std::pair{0.4, 100.0});
  ASSERT_TRUE(s);
  Taker take(q_.frames);
  std::uint32_t last = 0;
  for (std::uint32_t n = 10; n < 30; ++n) {
    auto f = take.next();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->number, n);
    last = f->number;
  }
  EXPECT_EQ(last, 29u);
  ASSERT_TRUE(wait_for([&] { return s->status().kind == Kind::Ended; })) << s->status().error;
  EXPECT_TRUE(s->shared()->control.held.load());
  auto [pipeline, run] = s->shared()->current();
  ASSERT_TRUE(pipeline) << "the run stays up, holding its last frame";
  GstState state = GST_STATE_NULL;
  gst_element_get_state(pipeline.get(), &state, nullptr, GST_SECOND);
  EXPECT_EQ(state, GST_STATE_PLAYING);
  // Gives up the test's own reference, so that it doesn't keep the pipeline alive beyond the stop
  // below.
  pipeline = {};
  auto hook = s->control();
  // On an ended clip "play" is accepted but changes nothing. "restart" seeks back to the in point
  // in the same pipeline, which is why the build count stays 1.
  EXPECT_TRUE(hook->command("play"));
  EXPECT_EQ(s->status().kind, Kind::Ended);
  ASSERT_TRUE(hook->command("restart"));
  EXPECT_EQ(s->status().kind, Kind::Running);
  auto again = take.next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->number, 10u);
  EXPECT_EQ(s->builds(), 1u);
  s->stop();
}

// At 25 frames a second the in points 0.0, 0.4 and 0.8 land on frames 0, 10 and 20. The out point
// is again past the end of the file, so it plays no part.
TEST_F(Clips, AnInPointSkipsUpToItAndZeroSkipsNothing) {
  struct Case {
    double in;
    std::uint32_t first;
  };
  for (const Case& c : {Case{0.0, 0}, Case{0.4, 10}, Case{0.8, 20}}) {
    Queues fresh;
    q_ = fresh;
    auto s = clip(short_clip_, false, std::pair{c.in, 100.0});
    ASSERT_TRUE(s);
    Taker take(q_.frames);
    auto f = take.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number, c.first) << "in point " << c.in;
    ASSERT_TRUE(f->position);
    // The position counts within the file, not from the in point. It may fall short of the in
    // point by 10 ms, to leave room for rounded stamps.
    EXPECT_GE(*f->position + std::chrono::milliseconds(10),
              std::chrono::nanoseconds(static_cast<std::int64_t>(c.in * 1e9)));
    s->stop();
  }
}

TEST_F(Clips, PauseMovesLaterFramesAndQueuedOnesByThePausedTime) {
  // The watchdog runs, and must not fire while paused.
  auto s = clip(long_clip_, false, {}, watched());
  ASSERT_TRUE(s);
  auto hook = s->control();
  Taker take(q_.frames);
  std::optional<testing::Taken> prev;
  for (int i = 0; i < 5; ++i) prev = take.next();
  ASSERT_TRUE(prev);
  // The decoder runs ahead of the taker until the queue is full.
  ASSERT_TRUE(wait_for([&] { return q_.frames->len() == q_.frames->limit(); }));
  // Clock readings on both sides of each command bracket the moment it took effect. The pause then
  // lasted at least from after "pause" to before "start", and at most from before "pause" to after
  // "start".
  const auto before_pause = std::chrono::steady_clock::now();
  ASSERT_TRUE(hook->command("pause"));
  const auto after_pause = std::chrono::steady_clock::now();
  EXPECT_EQ(s->status().kind, Kind::Paused);
  // Queued frames wait while a second passes.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto before_play = std::chrono::steady_clock::now();
  ASSERT_TRUE(hook->command("start")) << "start resumes a paused clip";
  const auto after_play = std::chrono::steady_clock::now();
  EXPECT_EQ(s->status().kind, Kind::Running);
  const auto shortest = before_play - after_pause;
  const auto longest = after_play - before_pause;
  // 12 frames are more than the queue's 8, so the check covers frames stamped before the pause and
  // frames decoded after it. The first gap is one frame time plus the pause, about 1.1 s here; the
  // later ones are back to 0.1 s, so the whole row moved by the same amount.
  for (int i = 0; i < 12; ++i) {  // the queued frames and those decoded after the pause
    auto f = take.next();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->number, prev->number + 1);
    const auto gap = std::chrono::nanoseconds(f->time - prev->time);
    if (i == 0) {
      EXPECT_GE(gap, std::chrono::milliseconds(100) + shortest - std::chrono::milliseconds(1));
      EXPECT_LE(gap, std::chrono::milliseconds(100) + longest + std::chrono::milliseconds(1));
    } else {
      EXPECT_NEAR(std::chrono::duration<double>(gap).count(), 0.1, 0.001) << "frame " << f->number;
    }
    prev = f;
  }
  EXPECT_EQ(s->builds(), 1u) << "the stall watchdog fired while paused";
  // "start" on a playing clip restarts it.
  ASSERT_TRUE(hook->command("start"));
  auto first = take.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 0u);
  s->stop();
}

TEST_F(Clips, AFullQueueIsNotAStall) {
  // The consumer takes nothing for more than three watchdog limits: the decoder waits for room,
  // which is the consumer's doing, not the source's.
  auto s = clip(long_clip_, false, {}, watched());
  ASSERT_TRUE(s);
  ASSERT_TRUE(wait_for([&] { return q_.frames->len() == q_.frames->limit(); }));
  const auto pushed = s->frames_pushed();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(s->frames_pushed(), pushed) << "the decoder waits while the queue is full";
  Taker take(q_.frames);
  // 20 frames in order are the 8 that waited in the queue and 12 decoded afterwards, so waiting
  // for room lost nothing.
  for (std::uint32_t i = 0; i < 20; ++i) {
    auto f = take.next();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->number, i);
  }
  EXPECT_EQ(s->builds(), 1u) << "the stall watchdog fired on a full queue";
  EXPECT_EQ(s->status().kind, Kind::Running);
  s->stop();
}

TEST_F(Clips, ControlWordsAnswerWithTheirTexts) {
  auto s = clip(long_clip_, false);
  ASSERT_TRUE(s);
  ASSERT_TRUE(wait_for([&] { return s->status().kind == Kind::Running; })) << s->status().error;
  auto hook = s->control();
  const auto file = long_clip_.string();
  // Two adds on top of the loaded file make a list of three, with item 0 current. The item numbers
  // and counts in the answers below depend on it.
  ASSERT_TRUE(hook->command("add " + file));
  ASSERT_TRUE(hook->command("add " + file));
  const std::string unknown =
      " (restart, pause, play, start, seek, loop on|off, load, add, remove, select, inout)";
  struct Case {
    std::string line;
    std::string error;  // empty: OK
  };
  // The order matters: "points 0 - 12.5" sets the out point by which the seeks after it are
  // judged, so 12.5 is refused and 12.4999 passes. Item numbers in commands start at 0 and those
  // in the answers at 1, hence "select 3" and "no item 4". "inout" takes what follows the first
  // number as one time, so "1 2 3" fails on "2 3".
  const Case cases[] = {
      {"loop on", ""},
      {"loop off", ""},
      {"loop On", "unknown command \"loop\"" + unknown},
      {"   ", "unknown command \"\"" + unknown},
      {"stop", "unknown command \"stop\"" + unknown},
      {"select 3", "select: no item 4 (the list has 3)"},
      {"select x", "select: item number"},
      {"select -1", "select: item number"},
      {"remove 0", "remove: that item is loaded (select another first)"},
      {"remove 3", "remove: no item 4"},
      {"remove +", "remove: item number"},
      {"points 0 - 12.5", ""},
      {"seek 12.5", "seek: past the out point"},
      {"seek 12.4999", ""},
      {"seek", "seek: a time in seconds"},
      {"seek -", "seek: a time in seconds"},
      {"seek abc", "bad time \"abc\" (seconds)"},
      {"seek 0x10", "bad time \"0x10\" (seconds)"},
      {"seek -1", "bad time \"-1\""},
      {"seek inf", "bad time \"inf\""},
      {"seek NaN", "bad time \"NaN\""},
      {"inout 5 3", "the out point must be after the in point"},
      {"inout 1 2 3", "bad time \"2 3\" (seconds)"},
      {"points 9 1 2", "points: no item 10"},
      {"points x", "points: item number"},
      {"load []", "load: no file"},
      {"load [\"\"]", "load: no file"},
      {"add", "add: no file"},
      {"ptz pan 1", "not an NDI source"},
      {"tally on", ""},
      {"reload", ""},
  };
  for (const auto& c : cases) {
    auto r = hook->command(c.line);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.line << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("<ok>") : r.error(), c.error) << c.line;
  }
  // A plain path is not JSON, so the answer carries the parser's own message between a fixed start
  // and the place of the error. Just these two ends are compared, which leaves the wording in the
  // middle free.
  auto bare = hook->command("load " + file);
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().starts_with("load: expected a JSON array of paths: ")) << bare.error();
  EXPECT_TRUE(bare.error().ends_with(" at line 1 column 1")) << bare.error();
  {
    // The "-" in "points 0 - 12.5" left the in point unset, and the refused "inout" and "points"
    // lines must not have touched either value. Three items show that no failed "add", "load" or
    // "remove" changed the list.
    auto p = s->clip();
    std::lock_guard lock(p->mutex);
    EXPECT_EQ(p->items.size(), 3u) << "failed words change nothing";
    EXPECT_EQ(p->items[0].in_ns, engine::kUnsetTime);
    EXPECT_EQ(p->items[0].out_ns, 12'500'000'000u);
  }
  // Removing an earlier item moves the current one down with it.
  ASSERT_TRUE(hook->command("select 2"));
  ASSERT_TRUE(hook->command("remove 0"));
  EXPECT_EQ(s->clip()->current, 1u);
  EXPECT_FALSE(s->shared()->loop.load());
  s->stop();

  // Before a start: the loop word works, the transport words say so.
  auto idle = start_player(file, settings_for(SourceKind::Media, false), SourceKind::Media);
  ASSERT_TRUE(idle);
  auto idle_hook = (*idle)->control();
  EXPECT_TRUE(idle_hook->command("loop off"));
  EXPECT_EQ(idle_hook->command("loop 1").error(), "not running");
  EXPECT_EQ(idle_hook->command("pause").error(), "not running");
  EXPECT_EQ(idle_hook->command("ptz x").error(), "not connected");
}

// Looks at the properties of the element in the running pipeline, not at what the source
// remembers. That shows both that a tally given before the start is applied to the new element and
// that later ones go straight through.
TEST_F(Clips, TallyAndPtzReachTheSourceElement) {
  SourceOptions o;
  o.live = true;
  auto s = ndi_like({.ptz_supported = true}, o);
  auto hook = s->control();
  EXPECT_TRUE(hook->command("tally ON"));  // before the start: applied at the build
  ASSERT_TRUE(s->start(q_.frames, q_.audio));
  ASSERT_TRUE(wait_for([&] { return s->frames_pushed() > 2; })) << s->status().error;
  auto e = find_in_run(*s, qv_test_ndi_get_type());
  ASSERT_TRUE(e);
  // Returns program first and preview second, the order of the two numbers in "tally 0 1". The
  // bare word "tally" puts out both lights.
  auto lights = [&] {
    gboolean pgm = FALSE, pvw = FALSE;
    g_object_get(e.get(), "tally-program", &pgm, "tally-preview", &pvw, nullptr);
    return std::pair<bool, bool>(pgm, pvw);
  };
  EXPECT_EQ(lights(), std::pair(true, false));
  ASSERT_TRUE(hook->command("tally 0 1"));
  EXPECT_EQ(lights(), std::pair(false, true));
  ASSERT_TRUE(hook->command("tally"));
  EXPECT_EQ(lights(), std::pair(false, false));
  ASSERT_TRUE(hook->command("ptz pan 0.5 tilt 0"));
  // The element receives the text after "ptz " unchanged; the source doesn't take the movement
  // words apart.
  media::Text ptz;
  g_object_get(e.get(), "ptz", ptz.out(), nullptr);
  EXPECT_STREQ(ptz.get(), "pan 0.5 tilt 0");
  EXPECT_EQ(hook->command("pause").error(), "live sources can't be paused or restarted");
  EXPECT_EQ(hook->command("play").error(), "live sources can't be paused or restarted");
  EXPECT_EQ(hook->command("add " + short_clip_.string()).error(), "not a clip player");
  s->stop();

  auto fixed = ndi_like({.ptz_supported = false}, o);
  ASSERT_TRUE(fixed->start(q_.frames, q_.audio));
  ASSERT_TRUE(wait_for([&] { return fixed->frames_pushed() > 0; }));
  EXPECT_EQ(fixed->control()->command("ptz zoom 1").error(),
            "the NDI source doesn't take PTZ commands");
  fixed->stop();
}

// A negotiation error, or a streaming thread's flow error (GStreamer's own start-up races end a
// clip's first run so), before any frame: opened again three times, then the error stands.
TEST_F(Clips, AStartErrorBeforeTheFirstFrameReopensThreeTimes) {
  // The second case sets a "fail-with" text as well, because the element fails only when there is
  // one. With "fail-flow" the text itself isn't shown: the error is GStreamer's general one for a
  // streaming thread.
  const struct {
    NdiLike how;
    const char* shown;
  } cases[] = {
      {{.fail_with = "could not negotiate the format"}, "could not negotiate the format"},
      {{.fail_with = "flow", .fail_flow = true}, "Internal data stream error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    testing::LogLines log;
    auto s = ndi_like(c.how);
    ASSERT_TRUE(s->start(q_.frames, q_.audio));
    const SourceStatus failed{Kind::Failed, c.shown};
    ASSERT_TRUE(wait_for([&] { return s->status() == failed; })) << s->status().error;
    // Four builds are the first one and three reopenings, and each reopening writes one log line.
    // The status is compared whole, so the text of the last error has to survive the retries.
    EXPECT_EQ(s->builds(), 4u);
    EXPECT_EQ(log.count("first frame lost: opening it again"), 3u);
    s->stop();
  }
}

// A file that is no picture or sound at all is not opened again: its own error stands at once.
TEST_F(Clips, AFileThatIsNoMediaEndsInItsErrorWithoutReopening) {
  // 64 KiB of the letter x under a video file's name: the content, not the ending, decides that
  // this is no media. No frame comes here either, so the test marks the limit of the reopening
  // rule checked above.
  const auto file = *dir_ / "notes.mkv";
  std::ofstream(file) << std::string(64 * 1024, 'x');
  testing::LogLines log;
  auto s = clip(file, false);
  ASSERT_TRUE(s);
  ASSERT_TRUE(wait_for([&] { return s->status().kind == Kind::Failed; })) << s->status().error;
  EXPECT_EQ(s->builds(), 1u) << s->status().error;
  EXPECT_EQ(log.count("first frame lost: opening it again"), 0u);
  s->stop();
}

TEST_F(Clips, ReloadRebuildsWithoutAnEndLine) {
  testing::LogLines log;
  auto s = clip(long_clip_, false);
  ASSERT_TRUE(s);
  Taker take(q_.frames);
  ASSERT_TRUE(take.next());
  ASSERT_TRUE(s->control()->command("reload"));
  // Both conditions are needed: the build count rises before the new run is up, and Running alone
  // would also be true of the old one.
  ASSERT_TRUE(wait_for([&] { return s->builds() == 2 && s->status().kind == Kind::Running; }));
  auto f = take.next();
  ASSERT_TRUE(f);
  s->stop();
  // Counted after the stop, so neither the rebuild nor the final teardown may have written the
  // line.
  EXPECT_EQ(log.count("pipeline ended"), 0u);
}

TEST_F(Clips, AnUnreachableUrlReconnectsWithAGrowingWait) {
  // A port nothing listens on.
  const auto url = "http://127.0.0.1:" + std::to_string(net::testing::free_port()) + "/clip.mkv";
  auto made = start_player(url, settings_for(SourceKind::Media, false), SourceKind::Media);
  ASSERT_TRUE(made) << made.error();
  auto& s = **made;
  EXPECT_TRUE(s.options().reconnect);
  EXPECT_FALSE(s.clip()) << "URLs have no playlist";
  ASSERT_TRUE(s.start(q_.frames, q_.audio));
  std::vector<std::chrono::steady_clock::time_point> builds;
  std::uint64_t seen = 0;
  // Notes the time at which each new build is seen. Six builds give the five gaps compared below.
  while (builds.size() < 6) {
    ASSERT_TRUE(wait_for([&] { return s.builds() > seen; }, std::chrono::seconds(30)));
    seen = s.builds();
    builds.push_back(std::chrono::steady_clock::now());
  }
  // The wait doubles from 0.5 s and stays at 4 s, which is why the last value appears twice. A gap
  // may be 20 ms short, as the test sees a build slightly late, and up to 5 s long on a busy
  // machine.
  const std::chrono::milliseconds waits[] = {500ms, 1s, 2s, 4s, 4s};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto gap = builds[i + 1] - builds[i];
    EXPECT_GE(gap, waits[i] - 20ms) << "wait " << i;
    EXPECT_LT(gap, waits[i] + 5s) << "wait " << i;
  }
  // Stopping during a wait returns at once.
  std::this_thread::sleep_for(300ms);
  // The source is now 0.3 s into a wait of 4 s. Stopping in under 1 s therefore means that the
  // wait was broken off.
  const auto t0 = std::chrono::steady_clock::now();
  s.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

// A source that fails its first runs, then delivers video once and ends, then fails again.
TEST_F(Clips, ARunWithVideoResetsTheReconnectWait) {
  auto count = std::make_shared<std::atomic<int>>(0);
  auto build =
      std::make_shared<const ElementBuilder>([count]() -> std::expected<GstElement*, std::string> {
        // The counter is shared by the builds of this source. fetch_add returns the value before
        // the addition, so the fourth call gives 4 and gets the picture source; the others get an
        // element that fails.
        if (count->fetch_add(1) + 1 != 4) {
          auto* e = GST_ELEMENT(g_object_new(qv_test_ndi_get_type(), nullptr));
          gst_object_ref_sink(e);
          g_object_set(e, "fail-with", "the sender went away", nullptr);
          return e;
        }
        return parsed_bin(
            "videotestsrc is-live=true num-buffers=5 ! "
            "capsfilter caps=\"video/x-raw,width=64,height=32,framerate=25/1\"");
      });
  SourceOptions o;
  o.live = true;
  o.reconnect = true;
  MediaSource s(o, input::Element{build, "flaky"}, "flaky", SourceKind::Ndi);
  ASSERT_TRUE(s.start(q_.frames, q_.audio));
  // Three failed runs wait 0.5, 1 and 2 s; the fourth delivers its five frames and ends.
  ASSERT_TRUE(
      wait_for([&] { return s.builds() == 4 && s.frames_pushed() == 5; }, std::chrono::seconds(30)))
      << s.builds() << " " << s.frames_pushed();
  const auto ended = std::chrono::steady_clock::now();
  // The fifth build ends the wait that follows the run with video. After a reset it is 0.5 s, so
  // the limit of 3.5 s lies clear of both that and the 4 s of a wait that kept growing.
  ASSERT_TRUE(wait_for([&] { return s.builds() == 5; }, std::chrono::seconds(30)));
  // Without the reset the wait would be 4 s, and the runner never wakes early.
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::milliseconds(3500));
  s.stop();
}

// Turns every buffer into a gap: the sinks preroll and the segment plays to its end, but no
// picture reaches the video sink.
GstPadProbeReturn buffers_to_gaps(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  // The gap event carries the time and length of the dropped buffer, so time downstream moves on
  // as if the picture had been there. Dropping the buffers alone would leave the sinks waiting for
  // their first data.
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  gst_pad_push_event(pad, gst_event_new_gap(GST_BUFFER_PTS(b), GST_BUFFER_DURATION(b)));
  return GST_PAD_PROBE_DROP;
}

// A JPEG item whose only picture never reaches the sink ends one second after the clip's end
// instead of holding nothing, and is opened again three times.
TEST_F(Clips, APictureWithoutAFrameEndsAfterOneSecondAndReopens) {
  const auto jpeg = *dir_ / "still.jpg";
  // Writes one JPEG with a pipeline of its own. The pipeline is brought back to NULL before the
  // result is judged, so the file is finished and closed before the source is made.
  auto p = media::parse_launch(
      "videotestsrc num-buffers=1 ! video/x-raw,width=64,height=32 ! jpegenc ! filesink "
      "location=\"" +
      jpeg.string() + "\"");
  ASSERT_TRUE(p) << p.error();
  gst_element_set_state(p->get(), GST_STATE_PLAYING);
  media::Bus bus(gst_element_get_bus(p->get()));
  media::Message done = media::wait_for(
      bus.get(), static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR), 20s);
  gst_element_set_state(p->get(), GST_STATE_NULL);
  ASSERT_TRUE(done && GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_EOS);

  // The pictures come from this test source, not from the JPEG. The file's name in the playlist is
  // what makes the source count as a picture, and the probe behind "gate" keeps each frame from
  // the sink.
  auto build =
      std::make_shared<const ElementBuilder>([]() -> std::expected<GstElement*, std::string> {
        auto made = parsed_bin(
            "videotestsrc ! capsfilter caps=\"video/x-raw,width=64,height=32,framerate=25/1\" ! "
            "identity name=gate");
        if (!made) return made;
        GstElement* bin = *made;
        media::Element gate(gst_bin_get_by_name(GST_BIN(bin), "gate"));
        media::Pad pad(gst_element_get_static_pad(gate.get(), "src"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, buffers_to_gaps, nullptr, nullptr);
        return bin;
      });
  MediaSource s({}, input::Element{build, "still"}, "still", SourceKind::Media);
  auto playlist = std::make_shared<Playlist>();
  playlist->items.push_back(PlaylistItem{jpeg.string()});
  playlist->items[0].out_ns = 500'000'000;  // the clip's end comes as a segment done
  s.set_playlist(playlist);
  ASSERT_TRUE(s.is_picture());
  testing::LogLines log;
  ASSERT_TRUE(s.start(q_.frames, q_.audio));
  // Without the timer the first run would hold (ENDED, one build) for ever.
  ASSERT_TRUE(wait_for([&] { return s.builds() == 4 && s.status().kind == Kind::Ended; },
                       std::chrono::seconds(30)))
      << s.status().error << " builds " << s.builds();
  // No frame ever arrived, so the ends of the first three runs each count as a lost first frame.
  // After the third reopening the fourth run is left as Ended.
  EXPECT_EQ(log.count("first frame lost: opening it again"), 3u);
  EXPECT_EQ(s.frames_pushed(), 0u);
  s.stop();
}

TEST_F(Clips, FurtherStreamsEndInFakesinksAndThePipelineRunsToItsEnd) {
  const auto file =
      testing::make_clip(*dir_ / "many.mkv", {.frames = 25, .video_tracks = 2, .audio_tracks = 3});
  auto build =
      std::make_shared<const ElementBuilder>([file]() -> std::expected<GstElement*, std::string> {
        auto src = media::make_element("filesrc");
        if (!src) return std::unexpected(src.error());
        g_object_set(src->get(), "location", file.c_str(), nullptr);
        return src->release();
      });
  MediaSource s({}, input::Element{build, "many"}, "many", SourceKind::Media);
  // Nothing takes from these queues in this test, so they must hold the whole clip: 25 frames fit
  // into 64 places. With the fixture's 8 the decoder would wait for room and the end would not
  // come.
  auto frames = common::FrameQueue::create(64);
  auto audio = common::AudioQueue::create(std::chrono::seconds(10));
  ASSERT_TRUE(s.start(frames, audio));
  ASSERT_TRUE(wait_for([&] { return s.status().kind == Kind::Ended; })) << s.status().error;
  // The end is announced while the last frames may still be on their way through the queues.
  EXPECT_TRUE(wait_for([&] { return s.frames_pushed() == 25u; })) << s.frames_pushed();
  EXPECT_TRUE(wait_for([&] { return audio->queued_frames() > 40000u; }));
  EXPECT_TRUE(s.shared()->control.held.load()) << "the clip reached its end";
  s.stop();
}

// Width 0 stands for no matrix of ours, leaving the mix to the converter. Six channels with known
// positions give 0, while six without them give two rows of 6. One or two channels give 0 even
// without positions, and 65 channels get a matrix in spite of having them.
TEST(Downmix, MatrixRule) {
  struct Case {
    int channels;
    bool unpositioned, all_none;
    int width;
  };
  const Case cases[] = {{6, false, false, 0}, {6, true, false, 6}, {6, false, true, 6},
                        {2, true, false, 0},  {1, true, true, 0},  {65, false, false, 65}};
  for (const auto& c : cases) {
    const auto m = mix_matrix_for(c.channels, c.unpositioned, c.all_none);
    EXPECT_EQ(m.width, c.width) << c.channels;
    if (c.width == 0) {
      EXPECT_TRUE(m.rows.empty());
      continue;
    }
    ASSERT_EQ(m.rows.size(), 2u);
    for (int i = 0; i < c.channels; ++i) {
      // The first row takes channel 0 and the second channel 1, both at full level. The other
      // channels get 0 and are not heard.
      EXPECT_EQ(m.rows[0][i], i == 0 ? 1.0f : 0.0f);
      EXPECT_EQ(m.rows[1][i], i == 1 ? 1.0f : 0.0f);
    }
  }
  GstAudioInfo info;
  gst_audio_info_init(&info);
  const GstAudioChannelPosition five_one[] = {
      GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,   GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
      GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_LFE1,
      GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,    GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT};
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_F32LE, 48000, 6, five_one);
  EXPECT_EQ(set_mix_matrix(info).width, 0) << "5.1 positions: the converter mixes";
  // Only the flag changes; the positions written above stay in `info`. The width of 6 therefore
  // comes from the flag.
  GST_AUDIO_INFO_FLAGS(&info) =
      static_cast<GstAudioFlags>(GST_AUDIO_INFO_FLAGS(&info) | GST_AUDIO_FLAG_UNPOSITIONED);
  EXPECT_EQ(set_mix_matrix(info).width, 6);
}

// Six channels through the sound branch: positioned sound leaves the converter's matrix empty,
// unpositioned sound gets the two-row matrix.
TEST_F(Clips, SixChannelSoundIsMixedByPositionOrTakesTheFirstTwo) {
  // The mask 0x3f has six bits set, a position for each of the six channels. The mask 0x0 gives
  // them none, which is how raw audio caps say "unpositioned".
  for (const bool positioned : {true, false}) {
    const std::string caps = positioned ? "audio/x-raw,channels=6,channel-mask=(bitmask)0x3f"
                                        : "audio/x-raw,channels=6,channel-mask=(bitmask)0x0";
    auto build =
        std::make_shared<const ElementBuilder>([caps]() -> std::expected<GstElement*, std::string> {
          return parsed_bin("audiotestsrc is-live=true ! capsfilter caps=\"" + caps + "\"");
        });
    SourceOptions o;
    o.live = true;
    MediaSource s(o, input::Element{build, "six"}, "six", SourceKind::Device);
    Queues q;
    ASSERT_TRUE(s.start(q.frames, q.audio));
    // Waiting for sound in the queue makes sure that the caps have passed the converter, so its
    // matrix is settled before it is read.
    ASSERT_TRUE(wait_for([&] { return q.audio->queued_frames() > 4800; })) << s.status().error;
    media::Element convert;
    {
      auto [pipeline, run] = s.shared()->current();
      ASSERT_TRUE(pipeline);
      media::for_each_element(
          GST_BIN(pipeline.get()),
          [&](GstElement* e) {
            // An element may have no factory, as a plain bin made without one, so the pointer is
            // checked before its name is read. The first audioconvert found is the one kept.
            auto* f = gst_element_get_factory(e);
            if (f && std::string_view(GST_OBJECT_NAME(f)) == "audioconvert" && !convert)
              convert = media::ref(e);
          },
          media::BinWalk::Which::Nested);
    }
    ASSERT_TRUE(convert);
    media::Value m(GST_TYPE_ARRAY);
    g_object_get_property(G_OBJECT(convert.get()), "mix-matrix", m.get());
    EXPECT_EQ(gst_value_array_get_size(m.get()), positioned ? 0u : 2u);
    s.stop();
  }
}

// The converter's "mix-matrix" as rows of numbers.
std::vector<std::vector<float>> matrix_of(GstElement* convert) {
  // Reads the nested GStreamer array: one inner array for each output channel, with one float for
  // each input channel. An empty result means that no matrix is set.
  media::Value m(GST_TYPE_ARRAY);
  g_object_get_property(G_OBJECT(convert), "mix-matrix", m.get());
  std::vector<std::vector<float>> rows;
  for (guint r = 0; r < gst_value_array_get_size(m.get()); ++r) {
    const GValue* row = gst_value_array_get_value(m.get(), r);
    auto& out = rows.emplace_back();
    for (guint c = 0; c < gst_value_array_get_size(row); ++c)
      out.push_back(g_value_get_float(gst_value_array_get_value(row, c)));
  }
  return rows;
}

// Unpositioned six-channel sound whose caps change while it plays: the same width keeps whatever
// matrix the converter has (the probe sets it only when the width changes), another width gets
// its own two rows.
TEST_F(Clips, ACapsChangeOfTheSameWidthLeavesTheMixMatrixAlone) {
  struct Case {
    const char* next_caps;
    std::size_t width;  // of the rows afterwards
    bool marker_kept;
  };
  // The first case changes just the rate and stays at six channels, so the converter must keep the
  // matrix it has. The second goes to eight, where a row of six numbers would no longer fit the
  // sound.
  const Case cases[] = {
      {"audio/x-raw,rate=44100,channels=6,channel-mask=(bitmask)0x0", 6, true},
      {"audio/x-raw,rate=48000,channels=8,channel-mask=(bitmask)0x0", 8, false},
  };
  for (const auto& c : cases) {
    auto build =
        std::make_shared<const ElementBuilder>([]() -> std::expected<GstElement*, std::string> {
          return parsed_bin(
              "audiotestsrc is-live=true ! capsfilter name=shape "
              "caps=\"audio/x-raw,rate=48000,channels=6,channel-mask=(bitmask)0x0\"");
        });
    SourceOptions o;
    o.live = true;
    MediaSource s(o, input::Element{build, "six"}, "six", SourceKind::Device);
    Queues q;
    ASSERT_TRUE(s.start(q.frames, q.audio));
    ASSERT_TRUE(wait_for([&] { return q.audio->queued_frames() > 4800; })) << s.status().error;
    auto [pipeline, run] = s.shared()->current();
    ASSERT_TRUE(pipeline);
    media::Element convert, shape;
    media::for_each_element(
        GST_BIN(pipeline.get()),
        [&](GstElement* e) {
          auto* f = gst_element_get_factory(e);
          if (f && std::string_view(GST_OBJECT_NAME(f)) == "audioconvert" && !convert)
            convert = media::ref(e);
          if (std::string_view(GST_OBJECT_NAME(e)) == "shape") shape = media::ref(e);
        },
        media::BinWalk::Which::Nested);
    ASSERT_TRUE(convert && shape);
    ASSERT_EQ(matrix_of(convert.get()).size(), 2u) << "unpositioned: the first two channels";
    // A marker the probe must not overwrite: channels 3 and 4 as left and right.
    std::vector<std::vector<float>> marker(2, std::vector<float>(6, 0.0f));
    marker[0][2] = 1.0f;
    marker[1][3] = 1.0f;
    // Writes straight to the element, behind the back of the probe under test. A marker that
    // differs from the usual rows shows whether the probe wrote again; without it, an unneeded
    // write of the same values would go unseen.
    set_matrix(convert.get(), MixMatrix{marker, 6});
    media::Caps next(gst_caps_from_string(c.next_caps));
    g_object_set(shape.get(), "caps", next.get(), nullptr);
    media::Pad in(gst_element_get_static_pad(convert.get(), "sink"));
    // A new caps value on the filter reaches the converter with a later buffer, so the test waits
    // until the converter's sink pad reports it. The pad's caps hold more fields than the text
    // above, hence a subset test and not equality.
    ASSERT_TRUE(wait_for([&] {
      media::Caps now(gst_pad_get_current_caps(in.get()));
      return now && gst_caps_is_subset(now.get(), next.get());
    })) << c.next_caps;
    const auto rows = matrix_of(convert.get());
    ASSERT_EQ(rows.size(), 2u) << c.next_caps;
    EXPECT_EQ(rows[0].size(), c.width) << c.next_caps;
    EXPECT_EQ(rows == marker, c.marker_kept) << c.next_caps;
    if (!c.marker_kept) {
      EXPECT_EQ(rows[0][0], 1.0f);
      EXPECT_EQ(rows[1][1], 1.0f);
    }
    pipeline = {};
    s.stop();
  }
}

// The three flags must all be true, and then just the text "0" turns zero copy off. Null, meaning
// no text, leaves it on, and so does "false", since the text is not read as a truth value.
TEST(ZeroCopy, TheDecisionAndItsSafeDefault) {
  EXPECT_FALSE(detail::zero_copy_decision(false, true, true, nullptr));
  EXPECT_FALSE(detail::zero_copy_decision(true, false, true, nullptr));
  EXPECT_TRUE(detail::zero_copy_decision(true, true, true, nullptr));
  EXPECT_FALSE(detail::zero_copy_decision(true, true, true, "0"));
  EXPECT_TRUE(detail::zero_copy_decision(true, true, true, "false"));
  // This build does not import DMA-BUF frames: no input gets zero copy.
  EXPECT_FALSE(detail::zero_copy_decision(true, true, false, nullptr));
  EXPECT_FALSE(zero_copy_enabled(true));
}

TEST(ClipLabels, DecodedLastSegmentWithoutTheQuery) {
  // In turn: an escaped space, a query and fragment cut off, a slash at the end skipped, and three
  // escaped bytes that form one character. Broken escapes such as "%ZZ" stay as written. "%FF"
  // decodes to a byte that is not UTF-8 and becomes the replacement character, whose three bytes
  // are spelled out.
  const std::pair<const char*, const char*> cases[] = {
      {"file:///media/My%20Clip.mp4", "My Clip.mp4"},
      {"https://h/v/clip.mp4?token=abc#t", "clip.mp4"},
      {"https://h/a/b/", "b"},
      {"file:///x/%E2%82%AC.mov", "€.mov"},
      {"file:///x/%ZZ%4", "%ZZ%4"},
      {"file:///x/%FF.mov", "\xEF\xBF\xBD.mov"},
      {"noslash", "noslash"},
  };
  for (const auto& [uri, label] : cases) EXPECT_EQ(clip_label(uri), label) << uri;
  // The ending is compared without regard to case, after a query or fragment is cut. "c?x.png" is
  // therefore the path "c", with no picture ending, and in "b.jpg.mkv" the last ending counts.
  for (const auto* p : {"a.JPG", "b.jpeg?x=1", "c.png#f", "d.webp", "e.TIFF"})
    EXPECT_TRUE(is_picture_path(p)) << p;
  for (const auto* p : {"a.mp4", "b.jpg.mkv", "c?x.png"}) EXPECT_FALSE(is_picture_path(p)) << p;
}

TEST_F(Clips, FactoryMakesClipsStingersAndUrls) {
  auto c = open_source(short_clip_.string(), 0, false);
  ASSERT_TRUE(c) << c.error();
  // A cast to a reference throws when the type is wrong, so a factory that returned another kind
  // of source fails the test here. `clip` points into `c`, which therefore has to live to the end
  // of the test.
  auto& clip = dynamic_cast<MediaSource&>(**c);
  EXPECT_EQ(clip.name(), "short clip.mkv");
  EXPECT_TRUE(clip.options().loop);
  EXPECT_FALSE(clip.options().reconnect);
  EXPECT_TRUE(clip.describe().starts_with("file://")) << clip.describe();
  ASSERT_TRUE(clip.clip());
  EXPECT_EQ(clip.clip()->items.at(0).name, short_clip_.string());
  EXPECT_EQ((*c)->kind(), common::InputKind::Media);

  // The prefix picks the kind and the settings: a stinger plays once, where the plain file above
  // loops. The playlist must hold the bare path, or the file could not be opened.
  auto st = open_source("stinger:" + short_clip_.string(), 0, false);
  ASSERT_TRUE(st) << st.error();
  auto& stinger = dynamic_cast<MediaSource&>(**st);
  EXPECT_FALSE(stinger.options().loop);
  EXPECT_EQ(stinger.clip()->items.at(0).name, short_clip_.string()) << "prefix removed";
  EXPECT_EQ((*st)->kind(), common::InputKind::Stinger);

  auto url = open_source("rtsp://127.0.0.1:1/x", 0, false);
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(dynamic_cast<MediaSource&>(**url).options().reconnect);
  // The duration probe fills the item in on its own thread.
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard lock(clip.clip()->mutex);
    // The file lasts 1.2 s, 30 frames at 25 a second, and the band from 1.1 to 1.4 s leaves room
    // for the container's own figure. The unset value must not fall into it, or the wait would end
    // before the probe is done.
    const auto d = clip.clip()->items[0].duration_ns;
    return d >= 1'100'000'000u && d <= 1'400'000'000u;
  }));
}

// A clip's probe stopped at any moment of its reading (the input removed just after it was
// added) ends within seconds every time: stopping the discoverer while it changes its pipeline's
// state once waited for ever on a lock it held itself.
TEST_F(Clips, AProbeStoppedWhileItReadsAClipEndsEveryTime) {
  using namespace std::chrono_literals;
  // The pause before the stop goes from 0 to 19 ms and through that range twice, so the stops fall
  // on different moments of the probe's work.
  for (int round = 0; round < 40; ++round) {
    auto playlist = std::make_shared<Playlist>();
    playlist->items.push_back(PlaylistItem{short_clip_.string()});
    auto probes = std::make_unique<DurationProbes>();
    ASSERT_TRUE(probes->start(playlist));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 20));
    std::promise<void> stopped;
    auto ended = stopped.get_future();
    // The stop runs on a thread of its own so that the test can give up on it after 10 s. Called
    // directly, a stop that hangs would hang the whole test program.
    std::thread stop([&] {
      probes->stop();
      stopped.set_value();
    });
    if (ended.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the stop of round " << round << " never returned";
      stop.detach();
      (void)probes.release();  // its thread still holds it
      return;
    }
    stop.join();
  }
}

// A probe held by a server that takes its request and never answers ends at once when stopped:
// its thread is gone and the connection closed, long before the discoverer's 5 s a file.
TEST(DurationProbes, StoppedDuringAProbeItEndsAtOnceAndLeavesNoThread) {
  ASSERT_TRUE(gst_init_error());
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left at 0, so the system picks a free one, and getsockname reads it back into
  // `addr` for the URL below.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::atomic<bool> held{false}, closed{false};
  std::thread server([&] {
    pollfd in{listener, POLLIN, 0};
    if (::poll(&in, 1, 60'000) != 1) return;
    const int c = ::accept(listener, nullptr, nullptr);
    char buf[4096];
    // `held` turns true once part of the request has arrived, and no answer is sent. The loop
    // after it ends when the other side closes the connection, which is what `closed` reports.
    if (::recv(c, buf, sizeof buf, 0) > 0) held = true;
    pollfd r{c, POLLIN, 0};
    while (::poll(&r, 1, 60'000) == 1 && ::recv(c, buf, sizeof buf, 0) > 0) {
    }
    closed = true;
    ::close(c);
  });
  // Counts threads by name. The number from before the start is the measure, not 0, because other
  // probes in the process could be running under the same name.
  auto probes_running = [] { return test_support::live_threads().count("qv-discover"); };
  const auto before = probes_running();
  auto playlist = std::make_shared<Playlist>();
  const auto url = fmt::format("http://127.0.0.1:{}/clip.mp4", ntohs(addr.sin_port));
  playlist->items.push_back(PlaylistItem{url});
  DurationProbes probes;
  EXPECT_TRUE(probes.start(playlist));
  // Stopping earlier would test the wrong thing: the probe has to be inside its request, waiting
  // for the answer, when the stop comes.
  EXPECT_TRUE(wait_for([&] { return held.load(); }));
  EXPECT_GT(probes_running(), before);
  const auto t0 = std::chrono::steady_clock::now();
  probes.stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(probes_running(), before);
  // 4 s stays below the discoverer's own limit of 5 s, so a stop that simply waited for that limit
  // would fail here.
  EXPECT_LT(took, std::chrono::seconds(4)) << "the probe was waited out instead of stopped";
  EXPECT_TRUE(wait_for([&] { return closed.load(); }));
  ::shutdown(listener, SHUT_RDWR);
  server.join();
  ::close(listener);
  std::lock_guard lock(playlist->mutex);
  // A probe that was stopped leaves the item as it was, with no duration, instead of writing a 0
  // that would pass for a real length.
  EXPECT_EQ(playlist->items[0].duration_ns, engine::kUnsetTime);
}

}  // namespace
}  // namespace qv::sources

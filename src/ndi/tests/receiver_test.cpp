// The receiver against stand-in senders of this process: the queue bound, the two timeouts, the
// order of frames and states in take, flushing, capture errors, the tally at connect and the end
// of the receive thread.

#include "qv/ndi/receiver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/element.hpp"
#include "support/gst_log.hpp"
#include "support/standin.hpp"

namespace {

using namespace qv::ndi;
namespace standin = qv::ndi::test::standin;
using qv::ndi::test::GstLog;

using qv::ndi::test::eventually;

// Fixture in which a test gets its own clock, element, control and sender, while the runtime is
// loaded once for the suite. A test's Receiver is a local of the test body, so it is gone before
// TearDown releases the element.
class Receiving : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(standin::load(), ""); }
  void SetUp() override {
    clock = gst_system_clock_obtain();
    // The factory returns a floating reference. Sinking it makes it the fixture's own, which
    // TearDown gives back.
    element = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("fakesrc", "src")));
    gst_element_set_clock(element, clock);
    // The element sits in no pipeline, so nobody else gives it a clock or base time. With base
    // time 0 its running time equals the clock's time.
    gst_element_set_base_time(element, 0);
    sender.emplace(*SendInstance::create("RECEIVER TEST (one)", false, false));
  }
  void TearDown() override {
    gst_element_set_clock(element, nullptr);
    gst_object_unref(element);
    gst_object_unref(clock);
  }

  // Connects to the fixture's sender by the name given in SetUp. A timeout of 0 means that this
  // timeout does not end the stream, and an empty result means the connect failed.
  std::optional<Receiver> connect(uint32_t connect_timeout, uint32_t timeout,
                                  std::size_t max_queue = 10,
                                  const qv::platform::ThreadStarter& starter = {}) {
    ConnectSettings s;
    s.ndi_name = "RECEIVER TEST (one)";
    s.receiver_ndi_name = "test receiver";
    s.connect_timeout_ms = connect_timeout;
    s.timeout_ms = timeout;
    s.max_queue_length = max_queue;
    return Receiver::connect(element, s, control, starter);
  }
  // Sends one small frame whose pixels are left unset: the tests tell frames apart by timecode
  // alone.
  void send_video(int64_t timecode) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_UYVY, 16, 8);
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    {
      // The frame is built from the buffer, so this scope ends it before the buffer's reference is
      // dropped below.
      auto frame = video_from_gst(&info, buf, timecode, std::nullopt);
      sender->send_video(*frame);
    }
    gst_buffer_unref(buf);
  }
  void send_metadata(int64_t timecode) {
    MetadataFrame m(timecode, std::string("<x/>"));
    runtime().send_send_metadata(sender->handle(), &m.record());
  }

  // The receive thread cannot be watched directly, so the tests wait for and count its log lines.
  // The debug level is needed to see them.
  GstLog log{"ndireceiver", GST_LEVEL_DEBUG};
  GstClock* clock = nullptr;
  GstElement* element = nullptr;
  // Connecting fills recv here, and a failed connect leaves it empty. The tally fields can be set
  // beforehand, under the mutex.
  SenderControl control;
  std::optional<SendInstance> sender;
};

// A result without a frame makes std::get throw, so most callers check the alternative first.
int64_t timecode_of(const TakeResult& r) {
  const auto& f = std::get<QueuedFrame>(r);
  if (auto* v = std::get_if<QueuedVideo>(&f)) return v->frame.record().timecode;
  if (auto* a = std::get_if<QueuedAudio>(&f)) return a->frame.record().timecode;
  return std::get<QueuedMetadata>(f).frame.record().timecode;
}

TEST_F(Receiving, QueueSettlesOneAboveItsBound) {
  // The queue keeps max + 1 frames and drops the rest: with a bound of 10, 20 sent leave 11 and
  // drop 9; with a bound of 0, 5 sent leave 1 and drop 4.
  struct Case {
    std::size_t max;
    int sent;
    int drops;
    int kept;
  } cases[] = {{10, 20, 9, 11}, {0, 5, 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    // Both cases share the fixture's log, so the count of drops has to start again.
    log.clear();
    auto r = connect(0, 0, c.max);
    ASSERT_TRUE(r);
    for (int i = 0; i < c.sent; ++i) send_video(i);
    ASSERT_TRUE(eventually([&] { return log.count("Dropping old buffer") == c.drops; }));
    // Each drop must have happened at the same length, one above the bound, and not at some longer
    // queue.
    EXPECT_EQ(log.count("Dropping old buffer -- queue has " + std::to_string(c.max + 1) + " items"),
              c.drops);
    // The oldest frames are the ones dropped: the first case yields timecodes 9 to 19, the second
    // only 4.
    for (int i = c.sent - c.kept; i < c.sent; ++i) {
      auto t = r->take();
      ASSERT_TRUE(std::holds_alternative<QueuedFrame>(t));
      EXPECT_EQ(timecode_of(t), i);
    }
    // With both timeouts at 0 nothing ends this stream, so flushing is what gives the last take
    // its answer.
    r->queue_control().set_flushing(true);
    EXPECT_TRUE(std::holds_alternative<TakeFlushing>(r->take()));
  }
}

TEST_F(Receiving, QueuedFramesComeBeforeTimedOut) {
  // No connect timeout: only the receive timeout, in force after the first video frame, ends it.
  auto r = connect(0, 200);
  for (int i = 0; i < 3; ++i) send_video(100 + i);
  // Nothing is taken until the end has been signalled, so the three frames and the timeout are all
  // pending at once and the takes below show their order.
  ASSERT_TRUE(eventually([&] { return log.count("Signalling EOS") == 1; }));
  EXPECT_EQ(log.count("Timed out -- assuming EOS"), 1);
  for (int i = 0; i < 3; ++i) {
    auto t = r->take();
    ASSERT_TRUE(std::holds_alternative<QueuedFrame>(t));
    EXPECT_EQ(timecode_of(t), 100 + i);
    // Only the first frame after connecting is marked as a discontinuity.
    EXPECT_EQ(std::get<QueuedVideo>(std::get<QueuedFrame>(t)).discont, i == 0);
  }
  EXPECT_TRUE(std::holds_alternative<TakeTimedOut>(r->take()));
  // The end stays: a further take gives the same answer again.
  EXPECT_TRUE(std::holds_alternative<TakeTimedOut>(r->take()));
}

TEST_F(Receiving, MetadataRestartsTheConnectTimeoutButKeepsIt) {
  // The receive timeout is infinite: only the connect timeout can end this stream, and every
  // metadata frame restarts its timer, so all 30 (1.5 s in all, 1 s timeout) arrive first.
  auto r = connect(1000, 0, 100);
  for (int i = 0; i < 30; ++i) {
    send_metadata(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(eventually([&] { return log.count("Signalling EOS") == 1; }));
  for (int i = 0; i < 30; ++i) {
    auto t = r->take();
    ASSERT_TRUE(std::holds_alternative<QueuedFrame>(t)) << i;
    EXPECT_EQ(timecode_of(t), i);
  }
  EXPECT_TRUE(std::holds_alternative<TakeTimedOut>(r->take()));
}

TEST_F(Receiving, FlushingAnswersAtOnce) {
  auto r = connect(0, 0);
  send_video(1);
  send_video(2);
  // Both frames must have arrived before the flag is set, or the take below would not show that
  // flushing goes ahead of queued frames.
  ASSERT_TRUE(eventually([&] { return log.count("Received video frame") == 2; }));
  r->queue_control().set_flushing(true);
  EXPECT_TRUE(std::holds_alternative<TakeFlushing>(r->take()));
  // Waits until the receive thread has met the flag too, before it is cleared again.
  ASSERT_TRUE(eventually([&] { return log.count("Flushing") >= 1; }));
  r->queue_control().set_flushing(false);
  // A capture that read the flag still set would drop the next frame: wait for one that did not.
  const int idle = log.count("No frame received yet, retry");
  ASSERT_TRUE(eventually([&] { return log.count("No frame received yet, retry") > idle; }));
  send_video(3);
  auto t = r->take();
  ASSERT_TRUE(std::holds_alternative<QueuedFrame>(t));
  EXPECT_EQ(timecode_of(t), 3) << "the frames queued before the flush are gone";
  // The first frame after a flush is marked as a discontinuity, like the first after connecting.
  EXPECT_TRUE(std::get<QueuedVideo>(std::get<QueuedFrame>(t)).discont);
}

TEST_F(Receiving, CaptureErrorIsFinal) {
  // Set before connecting, so that the first capture already meets it.
  standin::set("QV_NDI_STANDIN_CAPTURE", 4);
  auto r = connect(0, 0);
  ASSERT_TRUE(r);
  for (int i = 0; i < 3; ++i) {
    auto t = r->take();
    ASSERT_TRUE(std::holds_alternative<TakeError>(t));
    EXPECT_EQ(std::get<TakeError>(t).flow, GST_FLOW_ERROR);
  }
  // Three takes see the error, but the thread signals it just once: the result is kept, not
  // produced anew.
  EXPECT_EQ(log.count("Signalling error"), 1);
  standin::set("QV_NDI_STANDIN_CAPTURE", 0);
}

TEST_F(Receiving, StatusChangeIsNoFrame) {
  standin::set("QV_NDI_STANDIN_CAPTURE", 100);
  auto r = connect(0, 0);
  // Two retries show that the thread went on capturing after such an answer, without queueing
  // anything or ending the stream.
  ASSERT_TRUE(eventually([&] { return log.count("No frame received yet, retry") >= 2; }));
  standin::set("QV_NDI_STANDIN_CAPTURE", 0);
  send_video(9);
  EXPECT_EQ(timecode_of(r->take()), 9);
}

TEST_F(Receiving, TallyReachesTheSenderFirst) {
  {
    // The lock is let go before connecting, which works on the same control.
    std::lock_guard lock(control.mutex);
    control.tally_program = true;
  }
  auto r = connect(0, 0);
  ASSERT_TRUE(r);
  // Read without waiting: both entries must be there when connect returns, the tally ahead of the
  // metadata.
  EXPECT_EQ(standin::events("RECEIVER TEST (one)"),
            "tally 1 0\nmetadata <ndi_hwaccel enabled=\"true\"/>\n");
  std::lock_guard lock(control.mutex);
  EXPECT_TRUE(control.recv.has_value());
}

TEST_F(Receiving, RefusedCreateGivesNoReceiver) {
  standin::set("QV_NDI_STANDIN_NULL", 1);
  EXPECT_FALSE(connect(0, 0));
  standin::set("QV_NDI_STANDIN_NULL", 0);
  EXPECT_FALSE(control.recv.has_value());
}

// The element's error messages, by their debug texts.
std::vector<std::string> error_texts(GstBus* bus) {
  std::vector<std::string> texts;
  // Returns null at once when no error is left. Messages of other types met on the way are thrown
  // away.
  while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &err, &debug);
    texts.emplace_back(debug ? debug : "");
    g_clear_error(&err);
    g_free(debug);
    gst_message_unref(m);
  }
  return texts;
}

TEST_F(Receiving, FaultInsideTheReceiveThreadBecomesAFinalError) {
  GstBus* bus = gst_bus_new();
  // An element outside a pipeline has no bus of its own, and its error messages would be lost
  // without one.
  gst_element_set_bus(element, bus);
  standin::set("QV_NDI_STANDIN_THROW", 1);
  auto r = connect(0, 0);
  ASSERT_TRUE(r);
  for (int i = 0; i < 2; ++i) {
    auto t = r->take();
    ASSERT_TRUE(std::holds_alternative<TakeError>(t));
    EXPECT_EQ(std::get<TakeError>(t).flow, GST_FLOW_ERROR);
  }
  standin::set("QV_NDI_STANDIN_THROW", 0);
  const auto texts = error_texts(bus);
  // One fault posts one message, however many takes report it.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Panic while connecting to NDI source"), std::string::npos);
  // The thread ended with the fault: no capture runs after it.
  const long captures = standin::count("NDIlib_recv_capture_v3");
  send_video(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(standin::count("NDIlib_recv_capture_v3"), captures);
  gst_element_set_bus(element, nullptr);
  gst_object_unref(bus);
}

TEST_F(Receiving, RefusedThreadFailsTheConnectAndReleasesTheInstance) {
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(element, bus);
  const long destroyed = standin::count("NDIlib_recv_destroy");
  int asked = 0;
  // Refuses without ever running the body, and counts how often it was asked: the connect must not
  // try again.
  qv::platform::ThreadStarter refuse = [&](std::string, qv::platform::ThreadBody) {
    ++asked;
    return std::expected<std::thread, std::string>(std::unexpect,
                                                   "Resource temporarily unavailable");
  };
  EXPECT_FALSE(connect(0, 0, 10, refuse));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(control.recv.has_value());
  // Nobody holds the instance any more: it went back to the runtime at once.
  EXPECT_EQ(standin::count("NDIlib_recv_destroy"), destroyed + 1);
  const auto texts = error_texts(bus);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Failed to connect to source"), std::string::npos);
  gst_element_set_bus(element, nullptr);
  gst_object_unref(bus);
}

TEST_F(Receiving, ReleaseEndsTheThreadAndALateFrameStillFrees) {
  const long destroyed = standin::count("NDIlib_recv_destroy");
  // Declared outside the scope below so that the captured frame outlives the receiver.
  std::optional<TakeResult> late;
  {
    auto r = connect(0, 0);
    send_video(5);
    late.emplace(r->take());
    // Drops the control's hold on the instance, which would otherwise keep it alive after the
    // receiver is gone.
    control.recv.reset();
  }
  ASSERT_TRUE(eventually([&] { return log.count("Closed NDI connection") == 1; }));
  // The thread ends within a capture period and lets go of its reference: captures stop.
  ASSERT_TRUE(eventually([&] {
    const long before = standin::count("NDIlib_recv_capture_v3");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return standin::count("NDIlib_recv_capture_v3") == before;
  }));
  // The late frame is now the last holder of the instance, so it has not been destroyed yet.
  // Releasing the frame below frees its video data and then destroys the instance.
  EXPECT_EQ(standin::count("NDIlib_recv_destroy"), destroyed);
  const long freed = standin::count("NDIlib_recv_free_video_v2");
  late.reset();
  EXPECT_EQ(standin::count("NDIlib_recv_free_video_v2"), freed + 1);
  EXPECT_EQ(standin::count("NDIlib_recv_destroy"), destroyed + 1);
}

}  // namespace

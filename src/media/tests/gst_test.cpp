// The GStreamer layer: handles release exactly their one reference, and the pipeline helpers
// fail with their texts at the step that failed (links, adds, ghost pads, caps fields, property
// texts), walk bins across changes, and read running and stream times.

#include "qv/media/gst.hpp"

#include <gtest/gtest.h>

#include <set>
#include <type_traits>

namespace qv::media {
namespace {

using namespace std::chrono_literals;

// An Element moves without throwing and cannot be copied, so sharing an object takes an explicit
// ref() and no count changes unseen.
static_assert(std::is_nothrow_move_constructible_v<Element> &&
              std::is_nothrow_move_assignable_v<Element> &&
              !std::is_copy_constructible_v<Element> &&
              std::is_nothrow_move_constructible_v<Value>);

class Gst : public ::testing::Test {
 protected:
  // Runs once, ahead of the first test of the suite: the framework must be initialised before
  // elements, caps or a bus are made.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  // A failure is recorded without ending the test, since ASSERT needs a function that returns
  // void. The caller then gets an empty Element and goes on, so a test that depends on the element
  // should check it.
  static Element make(const char* factory, const char* name) {
    auto e = make_element(factory, name);
    EXPECT_TRUE(e) << e.error();
    return e ? std::move(*e) : Element();
  }
};

// Reads the count without taking a reference. The figure is exact here because no other thread
// holds these objects.
guint refs(gpointer object) { return GST_OBJECT_REFCOUNT_VALUE(object); }

TEST_F(Gst, HandlesOwnOneReferenceAndGiveItBackOnce) {
  Element e = make("identity", "id");
  ASSERT_TRUE(e);
  // A factory returns a floating element. Were it still floating, the first bin to take it would
  // claim the handle's reference instead of adding its own, and the handle's release would be one
  // too many.
  EXPECT_FALSE(g_object_is_floating(e.get()));
  EXPECT_EQ(refs(e.get()), 1u);
  {
    Element second = ref(e.get());
    EXPECT_EQ(refs(e.get()), 2u);
    Element moved = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(refs(e.get()), 2u);
    moved = ref(e.get());  // the old reference goes as the new one arrives
    // ref() lifts the count to 3 and the assignment drops the reference that moved held, back to
    // 2. A leak would show as 3, a double release as 1.
    EXPECT_EQ(refs(e.get()), 2u);
  }
  // Two handles ended with the block, but second was empty after the move, so just one reference
  // went: 2 to 1.
  EXPECT_EQ(refs(e.get()), 1u);

  // An out-parameter slot drops what it held.
  Caps caps(gst_caps_new_empty_simple("video/x-raw"));
  GstCaps* raw = caps.get();
  // This extra reference keeps the first caps alive after the slot lets go, so their count can
  // still be read: 2 here, 1 once out() has dropped the handle's share.
  gst_caps_ref(raw);
  *caps.out() = gst_caps_new_empty_simple("audio/x-raw");
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(raw), 1);
  gst_caps_unref(raw);

  EXPECT_EQ(take_string(g_strdup("text")), "text");
  // A null string reads as empty text, so callers need no null check of their own.
  EXPECT_EQ(take_string(nullptr), "");
  EXPECT_EQ(take_error(g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "broke")),
            "broke");
}

TEST_F(Gst, MakingAndParsingGiveTheFrameworkTexts) {
  auto missing = make_element("no-such-element");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to find element factory with name 'no-such-element' for creating element");
  EXPECT_TRUE(has_element_factory("fakesink"));
  EXPECT_FALSE(has_element_factory("no-such-element"));

  auto pipeline = parse_launch("fakesrc ! fakesink");
  ASSERT_TRUE(pipeline) << pipeline.error();
  EXPECT_TRUE(GST_IS_PIPELINE(pipeline->get()));
  EXPECT_EQ(refs(pipeline->get()), 1u);
  auto bad = parse_launch("fakesrc ! no-such-element");
  ASSERT_FALSE(bad);
  // The parser's wording is the framework's own, so only the element name is looked for.
  EXPECT_NE(bad.error().find("no-such-element"), std::string::npos) << bad.error();
}

TEST_F(Gst, AChainStopsAtItsFirstFailedLinkAndKeepsTheLinksBefore) {
  Element bin = adopt(gst_bin_new("bin"));
  // The last element is a fakesrc, which has no sink pad: a to b can be linked, b to c cannot.
  Element a = make("fakesrc", "a"), b = make("identity", "b"), c = make("fakesrc", "c");
  ASSERT_TRUE(add_elements(GST_BIN(bin.get()), {a.get(), b.get(), c.get()}));
  auto chained = link_chain({a.get(), b.get(), c.get()});
  ASSERT_FALSE(chained);
  EXPECT_EQ(chained.error(), "Failed to link elements 'b' and 'c'");
  // Getting a static pad returns a new reference, which the Pad takes over and releases.
  Pad a_src(gst_element_get_static_pad(a.get(), "src"));
  EXPECT_TRUE(gst_pad_is_linked(a_src.get()));
  EXPECT_EQ(link(b.get(), c.get()).error(), "Failed to link elements 'b' and 'c'");

  // An element that has a parent already cannot be added again.
  Element other = adopt(gst_bin_new("other"));
  Element d = make("identity", "d");
  // The order matters: d has no parent and goes in, then a is refused as a child of the first bin.
  // With a in front, the test could not show that earlier adds are kept.
  auto added = add_elements(GST_BIN(other.get()), {d.get(), a.get()});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Failed to add elements");
  EXPECT_EQ(GST_OBJECT_PARENT(d.get()), GST_OBJECT(other.get()));  // the add before it stays
}

TEST_F(Gst, GhostPadsTakeTheTargetsNameAndDirection) {
  Element bin = adopt(gst_bin_new("bin"));
  Element conv = make("identity", "conv");
  ASSERT_TRUE(add_elements(GST_BIN(bin.get()), {conv.get()}));
  Pad sink(gst_element_get_static_pad(conv.get(), "sink"));
  auto ghost = ghost_pad(sink.get());
  ASSERT_TRUE(ghost) << ghost.error();
  EXPECT_EQ(name_of(ghost->get()), "sink");
  EXPECT_EQ(GST_PAD_DIRECTION(ghost->get()), GST_PAD_SINK);
  // The target comes with a reference of its own, so it needs a handle too; the comparison below
  // is of the pad itself, not its name.
  Pad target(gst_ghost_pad_get_target(GST_GHOST_PAD(ghost->get())));
  EXPECT_EQ(target.get(), sink.get());

  // A pad that is linked already is refused as a target.
  Element src = make("fakesrc", "src"), end = make("fakesink", "end");
  ASSERT_TRUE(add_elements(GST_BIN(bin.get()), {src.get(), end.get()}));
  ASSERT_TRUE(link(src.get(), end.get()));
  Pad linked(gst_element_get_static_pad(src.get(), "src"));
  // A ghost pad links an internal pad to its target, and a pad can have one peer. This one already
  // has the fakesink as its peer.
  auto refused = ghost_pad(linked.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to set target");
}

TEST_F(Gst, ABinWalkStartsOverOnceWhenTheBinChanges) {
  Element bin = adopt(gst_bin_new("bin"));
  Element a = make("identity", "a"), b = make("identity", "b"), c = make("identity", "c");
  ASSERT_TRUE(add_elements(GST_BIN(bin.get()), {a.get(), b.get()}));

  BinWalk walk(GST_BIN(bin.get()));
  ASSERT_EQ(walk.next(), BinWalk::Step::Element);
  // Adding a child changes the bin's list version, which the iterator compares with the one it
  // started from. The next step therefore reports Resync instead of an element.
  ASSERT_TRUE(add_elements(GST_BIN(bin.get()), {c.get()}));
  EXPECT_EQ(walk.next(), BinWalk::Step::Resync);
  // Collecting begins after the Resync because the walk starts again from the first child; names
  // gathered earlier would have to be thrown away. A multiset shows an element visited twice,
  // which a set would hide, and it ignores the order of the visit.
  std::multiset<std::string> seen;
  BinWalk::Step step;
  while ((step = walk.next()) == BinWalk::Step::Element) seen.insert(name_of(walk.element()));
  EXPECT_EQ(step, BinWalk::Step::Done);
  EXPECT_EQ(seen, (std::multiset<std::string>{"a", "b", "c"}));

  std::multiset<std::string> all;
  EXPECT_TRUE(for_each_element(GST_BIN(bin.get()), [&](GstElement* e) { all.insert(name_of(e)); }));
  EXPECT_EQ(all, seen);

  // Only the sinks, a bin holding one among them.
  Element sink = make("fakesink", "out");
  // A bin counts as a sink once it holds one. The sink walk stays among direct children, so it
  // gives "inner" and not "deep".
  Element inner = adopt(gst_bin_new("inner"));
  Element inner_sink = make("fakesink", "deep");
  ASSERT_TRUE(add_elements(GST_BIN(inner.get()), {inner_sink.get()}));
  ASSERT_TRUE(add_elements(GST_BIN(bin.get()), {sink.get(), inner.get()}));
  std::multiset<std::string> sinks;
  EXPECT_TRUE(for_each_element(
      GST_BIN(bin.get()), [&](GstElement* e) { sinks.insert(name_of(e)); }, BinWalk::Which::Sinks));
  EXPECT_EQ(sinks, (std::multiset<std::string>{"out", "inner"}));
  // The nested walk goes down into inner and reports both that bin and its child, but not the
  // outer bin it started from.
  std::multiset<std::string> nested;
  EXPECT_TRUE(for_each_element(
      GST_BIN(bin.get()), [&](GstElement* e) { nested.insert(name_of(e)); },
      BinWalk::Which::Nested));
  EXPECT_EQ(nested, (std::multiset<std::string>{"a", "b", "c", "out", "inner", "deep"}));
}

TEST_F(Gst, AWeakReferenceNeverKeepsItsObject) {
  Element e = make("identity", "weak");
  WeakRef<GstElement> weak(e.get());
  {
    // get() hands out a reference of its own, so the count is 2 inside this block and 1 after it.
    // The block must close before the reset below, or strong would keep the element alive.
    Element strong = weak.get();
    EXPECT_EQ(strong.get(), e.get());
    EXPECT_EQ(refs(e.get()), 2u);
  }
  e.reset();
  EXPECT_FALSE(weak.get());
}

TEST_F(Gst, CapsFieldsAreReadNeverDefaulted) {
  Caps caps(gst_caps_from_string(
      "video/x-raw,width=(int)320,height=(int)180,framerate=(fraction)30000/1001,"
      "format=(string)NV12"));
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps_fraction(caps.get(), "framerate"), (Fraction{30000, 1001}));
  EXPECT_EQ(caps_int(caps.get(), "width"), 320);
  EXPECT_EQ(caps_int(caps.get(), "height"), 180);
  // Three refusals: a missing field, a field of another type, and null caps, which read as caps
  // without the field.
  const struct {
    std::expected<int, std::string> got;
    const char* error;
  } ints[] = {
      {caps_int(caps.get(), "depth"), "caps have no field 'depth'"},
      {caps_int(caps.get(), "format"), "caps field 'format' is not an integer"},
      {caps_int(nullptr, "width"), "caps have no field 'width'"},
  };
  for (const auto& c : ints) {
    // This check has to end the test first: reading error() from an expected that holds a value is
    // undefined.
    ASSERT_FALSE(c.got) << c.error;
    EXPECT_EQ(c.got.error(), c.error);
  }
  EXPECT_EQ(caps_fraction(caps.get(), "width").error(), "caps field 'width' is not a fraction");
  EXPECT_EQ(caps_fraction(caps.get(), "rate").error(), "caps have no field 'rate'");
}

TEST_F(Gst, PropertiesFromTextAndObjectPropertiesOfTheirType) {
  Element queue = make("queue", "q");
  ASSERT_TRUE(set_from_text(queue.get(), "leaky", "downstream"));
  // An enum property is read into an int. The text "downstream" names the value 2, after 0 for no
  // leaking and 1 for upstream.
  gint leaky = 0;
  g_object_get(queue.get(), "leaky", &leaky, nullptr);
  EXPECT_EQ(leaky, 2);
  EXPECT_EQ(set_from_text(queue.get(), "leakiness", "1").error(), "no property 'leakiness' on q");
  EXPECT_EQ(set_from_text(queue.get(), "leaky", "sideways").error(),
            "'sideways' is not a value of property 'leaky' on q");

  Element play = make("playbin", "play");
  Element sink = make("fakesink", "vs");
  g_object_set(play.get(), "video-sink", sink.get(), nullptr);
  auto got = object_property(play.get(), "video-sink", GST_TYPE_ELEMENT);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->get(), G_OBJECT(sink.get()));
  // Each refusal has its own text: an object of the wrong type, a string property, a property
  // playbin lacks, and an object property still null.
  EXPECT_EQ(object_property(play.get(), "video-sink", GST_TYPE_PAD).error(),
            "property 'video-sink' on play is not a GstPad");
  EXPECT_EQ(object_property(play.get(), "uri", GST_TYPE_ELEMENT).error(),
            "property 'uri' on play is not an object");
  EXPECT_EQ(object_property(play.get(), "signaller", GST_TYPE_ELEMENT).error(),
            "no property 'signaller' on play");
  EXPECT_EQ(object_property(play.get(), "audio-sink", GST_TYPE_ELEMENT).error(),
            "property 'audio-sink' on play is not set");
}

TEST_F(Gst, RunningAndStreamTimes) {
  Element lone = make("identity", "lone");
  EXPECT_EQ(running_time(lone.get()), std::nullopt);  // no clock

  auto pipeline = parse_launch("fakesrc is-live=true ! fakesink");
  ASSERT_TRUE(pipeline);
  GstElement* p = pipeline->get();
  ASSERT_NE(gst_element_set_state(p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // The change to PLAYING may finish on other threads, and the running time needs the clock and
  // base time it sets. The 5 s bound makes a stuck pipeline fail rather than hang.
  ASSERT_EQ(gst_element_get_state(p, nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  auto first = running_time(p);
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(20ms);
  // Times are in nanoseconds, so 20 ms is 20,000,000. Only a lower bound is checked, as a sleep
  // may overrun.
  EXPECT_GE(*running_time(p), *first + 20'000'000);
  // A clock reading before the base time gives none.
  Clock clock(gst_element_get_clock(p));
  // With the base time an hour ahead, clock minus base would be about -3600 s, which an unsigned
  // time cannot hold.
  gst_element_set_base_time(p, gst_clock_get_time(clock.get()) + 3600 * GST_SECOND);
  EXPECT_EQ(running_time(p), std::nullopt);
  // An element must be back in the NULL state before its last reference goes.
  gst_element_set_state(p, GST_STATE_NULL);

  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  // At normal rate, stream time is position - start + time: 3 s gives 3 - 2 + 10 = 11 s. A
  // position of 1 s lies before the start and has none.
  segment.start = 2 * GST_SECOND;
  segment.time = 10 * GST_SECOND;
  EXPECT_EQ(stream_time(segment, 3 * GST_SECOND), 11 * GST_SECOND);
  EXPECT_EQ(stream_time(segment, 1 * GST_SECOND), std::nullopt);
  EXPECT_EQ(stream_time(segment, GST_CLOCK_TIME_NONE), std::nullopt);
}

TEST_F(Gst, ABusWaitDropsOtherMessagesAndEndsAtItsDeadline) {
  Bus bus(gst_bus_new());
  Element from = make("identity", "from");
  // Posting takes over the message, so nothing is released here. The note goes in first so that
  // the wait has to pass it to reach the end of stream.
  gst_bus_post(bus.get(), gst_message_new_application(GST_OBJECT(from.get()),
                                                      gst_structure_new_empty("note")));
  gst_bus_post(bus.get(), gst_message_new_eos(GST_OBJECT(from.get())));
  Message eos = wait_for(bus.get(), GST_MESSAGE_EOS, 1s);
  ASSERT_TRUE(eos);
  EXPECT_EQ(GST_MESSAGE_TYPE(eos.get()), GST_MESSAGE_EOS);
  EXPECT_FALSE(gst_bus_have_pending(bus.get()));  // the application message was dropped

  const auto start = std::chrono::steady_clock::now();
  // The bus is empty by now, so the wait runs its full time and returns an empty Message. The
  // steady clock keeps the measurement free of wall clock changes.
  EXPECT_FALSE(wait_for(bus.get(), GST_MESSAGE_ERROR, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

  // The message copies the error and the debug text, so the temporary Error can free its own at
  // the end of this statement.
  gst_bus_post(
      bus.get(),
      gst_message_new_error(
          GST_OBJECT(from.get()),
          Error(g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "it broke")).get(),
          "details"));
  Message error = wait_for(bus.get(), GST_MESSAGE_ERROR, 1s);
  ASSERT_TRUE(error);
  auto parsed = parse_error(error.get());
  EXPECT_EQ(parsed.text, "it broke");
  EXPECT_EQ(parsed.debug, "details");
}

}  // namespace
}  // namespace qv::media

#pragma once
// Owning handles for GStreamer and GLib objects, and the pipeline-building helpers sources and
// outputs share (element making, links, ghost pads, bin walks, caps fields, running and stream
// time, bus waits), each failure an error text.
//
// This header includes <gst/gst.h>: include it from .cpp files only, never from a module's
// public header (those name the opaque GStreamer types and keep the framework behind a pimpl).
//
// Threads: nothing here takes a lock of its own. Everything runs on its caller's thread: a
// pipeline builder, a bus watch, or a streaming thread in a callback.

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::media {

// How a handle of kind T gives up the one reference it owns (`release`) and how a second one is
// taken (`acquire`, where the kind has one). Specialised below for the kinds this tree holds; a
// file holding another kind (the WebRTC types, qv/media/webrtc.hpp) specialises it beside them.
template <class T>
struct HandleKind;

// One owned reference to a GStreamer or GLib object: released when the handle goes.
template <class T>
class Owned {
 public:
  Owned() = default;
  // Takes over one reference the caller owns. A floating reference is sunk first: adopt().
  explicit Owned(T* owned) noexcept : p_(owned) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives the reference up without releasing it.
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  void reset(T* owned = nullptr) noexcept {
    if (T* old = std::exchange(p_, owned)) HandleKind<T>::release(old);
  }
  // The slot a C function fills through an out-parameter (GError**, gchar**); what was held
  // before is released first.
  T** out() noexcept {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A second reference to a borrowed object.
template <class T>
Owned<T> ref(T* borrowed) {
  return Owned<T>(borrowed ? HandleKind<T>::acquire(borrowed) : nullptr);
}

// Takes over a newly made object whose reference may be floating (elements, bins, ghost pads,
// parsed pipelines): the floating reference is sunk, so the handle owns one plain reference.
template <class T>
Owned<T> adopt(T* made) {
  if (made) gst_object_ref_sink(made);
  return Owned<T>(made);
}

namespace detail {
template <class T>
struct ObjectKind {
  static void release(T* p) noexcept { gst_object_unref(p); }
  static T* acquire(T* p) noexcept { return static_cast<T*>(gst_object_ref(p)); }
};
template <class T>
struct MiniObjectKind {
  static void release(T* p) noexcept { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }
  static T* acquire(T* p) noexcept {
    return reinterpret_cast<T*>(gst_mini_object_ref(GST_MINI_OBJECT_CAST(p)));
  }
};
}  // namespace detail

// GstObject kinds.
template <>
struct HandleKind<GstObject> : detail::ObjectKind<GstObject> {};
template <>
struct HandleKind<GstElement> : detail::ObjectKind<GstElement> {};
template <>
struct HandleKind<GstBin> : detail::ObjectKind<GstBin> {};
template <>
struct HandleKind<GstPipeline> : detail::ObjectKind<GstPipeline> {};
template <>
struct HandleKind<GstPad> : detail::ObjectKind<GstPad> {};
template <>
struct HandleKind<GstPadTemplate> : detail::ObjectKind<GstPadTemplate> {};
template <>
struct HandleKind<GstBus> : detail::ObjectKind<GstBus> {};
template <>
struct HandleKind<GstClock> : detail::ObjectKind<GstClock> {};
template <>
struct HandleKind<GstElementFactory> : detail::ObjectKind<GstElementFactory> {};
template <>
struct HandleKind<GstPluginFeature> : detail::ObjectKind<GstPluginFeature> {};
template <>
struct HandleKind<GstPlugin> : detail::ObjectKind<GstPlugin> {};
template <>
struct HandleKind<GstDevice> : detail::ObjectKind<GstDevice> {};
template <>
struct HandleKind<GstDeviceMonitor> : detail::ObjectKind<GstDeviceMonitor> {};
template <>
struct HandleKind<GstDeviceProvider> : detail::ObjectKind<GstDeviceProvider> {};
template <>
struct HandleKind<GstDeviceProviderFactory> : detail::ObjectKind<GstDeviceProviderFactory> {};
template <>
struct HandleKind<GstStream> : detail::ObjectKind<GstStream> {};

// Mini objects.
template <>
struct HandleKind<GstCaps> : detail::MiniObjectKind<GstCaps> {};
template <>
struct HandleKind<GstBuffer> : detail::MiniObjectKind<GstBuffer> {};
template <>
struct HandleKind<GstBufferList> : detail::MiniObjectKind<GstBufferList> {};
template <>
struct HandleKind<GstSample> : detail::MiniObjectKind<GstSample> {};
template <>
struct HandleKind<GstMessage> : detail::MiniObjectKind<GstMessage> {};
template <>
struct HandleKind<GstEvent> : detail::MiniObjectKind<GstEvent> {};
template <>
struct HandleKind<GstQuery> : detail::MiniObjectKind<GstQuery> {};
template <>
struct HandleKind<GstPromise> : detail::MiniObjectKind<GstPromise> {};

// Plain GObjects (a sink's signaller, a libnice agent).
template <>
struct HandleKind<GObject> {
  static void release(GObject* p) noexcept { g_object_unref(p); }
  static GObject* acquire(GObject* p) noexcept { return G_OBJECT(g_object_ref(p)); }
};

// Values that are freed rather than unreferenced: no second reference to take.
template <>
struct HandleKind<GstStructure> {
  static void release(GstStructure* p) noexcept { gst_structure_free(p); }
};
template <>
struct HandleKind<GstCapsFeatures> {
  static void release(GstCapsFeatures* p) noexcept { gst_caps_features_free(p); }
};
template <>
struct HandleKind<GstIterator> {
  static void release(GstIterator* p) noexcept { gst_iterator_free(p); }
};
template <>
struct HandleKind<GError> {
  static void release(GError* p) noexcept { g_error_free(p); }
};
template <>
struct HandleKind<gchar> {
  static void release(gchar* p) noexcept { g_free(p); }
};

// GLib's main loop pieces, for the threads that run one.
template <>
struct HandleKind<GMainContext> {
  static void release(GMainContext* p) noexcept { g_main_context_unref(p); }
  static GMainContext* acquire(GMainContext* p) noexcept { return g_main_context_ref(p); }
};
template <>
struct HandleKind<GMainLoop> {
  static void release(GMainLoop* p) noexcept { g_main_loop_unref(p); }
  static GMainLoop* acquire(GMainLoop* p) noexcept { return g_main_loop_ref(p); }
};
template <>
struct HandleKind<GSource> {
  static void release(GSource* p) noexcept { g_source_unref(p); }
  static GSource* acquire(GSource* p) noexcept { return g_source_ref(p); }
};

using Object = Owned<GstObject>;
using Element = Owned<GstElement>;
using Pad = Owned<GstPad>;
using Bus = Owned<GstBus>;
using Clock = Owned<GstClock>;
using ElementFactory = Owned<GstElementFactory>;
using PluginFeature = Owned<GstPluginFeature>;
using Device = Owned<GstDevice>;
using DeviceMonitor = Owned<GstDeviceMonitor>;
using Stream = Owned<GstStream>;
using Caps = Owned<GstCaps>;
using Buffer = Owned<GstBuffer>;
using Sample = Owned<GstSample>;
using Message = Owned<GstMessage>;
using Event = Owned<GstEvent>;
using Promise = Owned<GstPromise>;
using GObjectRef = Owned<GObject>;
using Structure = Owned<GstStructure>;
using Iterator = Owned<GstIterator>;
using Error = Owned<GError>;
using Text = Owned<gchar>;
using MainContext = Owned<GMainContext>;
using MainLoop = Owned<GMainLoop>;
using Source = Owned<GSource>;

// A GValue that is unset when it goes.
class Value {
 public:
  Value() = default;
  explicit Value(GType type) { g_value_init(&v_, type); }
  ~Value() { reset(); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  // A GValue holds its type and payload in place; moving its bits moves the value.
  Value(Value&& other) noexcept : v_(std::exchange(other.v_, GValue{})) {}
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      reset();
      v_ = std::exchange(other.v_, GValue{});
    }
    return *this;
  }

  GValue* get() noexcept { return &v_; }
  const GValue* get() const noexcept { return &v_; }
  void reset() noexcept {
    if (G_IS_VALUE(&v_)) g_value_unset(&v_);
  }

 private:
  GValue v_ = G_VALUE_INIT;
};

// A GList of object references, as device monitors and registries hand them out; each entry
// and the list are released together.
template <class T>
class ObjectList {
 public:
  explicit ObjectList(GList* owned) noexcept : list_(owned) {}
  ~ObjectList() { g_list_free_full(list_, gst_object_unref); }
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;
  ObjectList(ObjectList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  ObjectList& operator=(ObjectList&& other) noexcept {
    if (this != &other) {
      g_list_free_full(list_, gst_object_unref);
      list_ = std::exchange(other.list_, nullptr);
    }
    return *this;
  }

  class iterator {
   public:
    explicit iterator(GList* at) noexcept : at_(at) {}
    T* operator*() const noexcept { return static_cast<T*>(at_->data); }
    iterator& operator++() noexcept {
      at_ = at_->next;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    GList* at_;
  };
  iterator begin() const noexcept { return iterator(list_); }
  iterator end() const noexcept { return iterator(nullptr); }

 private:
  GList* list_;
};

// ---- texts ----

// The text of a g_malloc'd string, freed; empty for none.
std::string take_string(gchar* owned);
// GError's message, freed; "unknown error" for none.
std::string take_error(GError* owned);
// An object's name ("" for none).
std::string name_of(gpointer object);

// What an error message on a bus carries.
struct BusError {
  std::string text;                  // the error's message
  std::optional<std::string> debug;  // the framework's debug text, when there is one
};
BusError parse_error(GstMessage* error);

// ---- elements, bins and links ----

// Whether the framework knows an element factory of that name.
bool has_element_factory(std::string_view factory);

// Makes an element of the factory, owned (not floating). Errors are the framework binding's
// texts: "Failed to find element factory with name '{}' for creating element", "Failed to load
// element factory '{}' for creating element", "Failed to create element from factory '{}'".
std::expected<Element, std::string> make_element(const char* factory, const char* name = nullptr);

// Parses a pipeline description into an owned element; a parse error gives its text (also for
// the descriptions the parser could only partly build).
std::expected<Element, std::string> parse_launch(std::string_view description);

// Adds the elements to the bin in order; "Failed to add elements" when one add fails (those
// before it stay added). The bin takes its own references.
std::expected<void, std::string> add_elements(GstBin* bin,
                                              std::initializer_list<GstElement*> elements);

// Links two elements: "Failed to link elements 'a' and 'b'" with their names.
std::expected<void, std::string> link(GstElement* a, GstElement* b);
// Links each neighbour pair in order; the first failure stops the chain with the text above
// naming that pair. The links made before it stay.
std::expected<void, std::string> link_chain(std::initializer_list<GstElement*> elements);

// A ghost pad of the target's direction and name that targets it; "Failed to set target" when
// the target is refused.
std::expected<Pad, std::string> ghost_pad(GstPad* target);

// Walks a bin's children, those of them that are sinks (a child bin holding a sink is one), or
// every element inside it at any depth.
class BinWalk {
 public:
  enum class Which : std::uint8_t { Elements = 1, Sinks, Nested };
  enum class Step : std::uint8_t {
    Element = 1,  // element() holds the next element
    Resync,       // the bin changed while walked: the next step starts again from the first
    Done,         // every element was visited
    Error,        // the walk failed; every later step says so again
  };
  explicit BinWalk(GstBin* bin, Which which = Which::Elements);
  Step next();
  // The element of the last Element step, borrowed from the walk until the next step.
  GstElement* element() const noexcept { return current_; }

 private:
  Iterator it_;
  Value item_;
  GstElement* current_ = nullptr;
  bool failed_ = false;
};

// Calls `visit(GstElement*)` for each element the walk meets, starting over when the bin changes
// while walked (an element may then be visited twice); false when the walk failed.
template <class F>
bool for_each_element(GstBin* bin, F&& visit, BinWalk::Which which = BinWalk::Which::Elements) {
  BinWalk walk(bin, which);
  while (true) {
    switch (walk.next()) {
      case BinWalk::Step::Element:
        visit(walk.element());
        break;
      case BinWalk::Step::Resync:
        break;
      case BinWalk::Step::Done:
        return true;
      case BinWalk::Step::Error:
        return false;
    }
  }
}

// A weak reference to an object: it does not keep the object alive. GLib knows the reference
// by its address, so it stays where it was made (hold it in a unique_ptr to pass it on).
template <class T>
class WeakRef {
 public:
  explicit WeakRef(T* object) noexcept { g_weak_ref_init(&ref_, object); }
  ~WeakRef() { g_weak_ref_clear(&ref_); }
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;
  // A strong reference while the object lives; none once it is gone.
  Owned<T> get() noexcept { return Owned<T>(static_cast<T*>(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

// ---- properties ----

// Sets a property from text the way the framework's parser reads the property's type
// (enumeration nicks, "true", numbers). Errors: "no property '{}' on {}" and
// "'{}' is not a value of property '{}' on {}" (property, object name).
std::expected<void, std::string> set_from_text(gpointer object, const char* property,
                                               std::string_view text);

// An object-valued property (a sink's "signaller") that must be of `type`: "no property '{}' on
// {}", "property '{}' on {} is not an object", "property '{}' on {} is not a {}" (type name), or
// "property '{}' on {} is not set".
std::expected<GObjectRef, std::string> object_property(gpointer object, const char* property,
                                                       GType type);

// ---- caps, times and buses ----

struct Fraction {
  int num = 0;
  int den = 1;
  friend bool operator==(const Fraction&, const Fraction&) = default;
};

// A field of the caps' first structure, never defaulted: a missing field is "caps have no field
// '{}'", a value of another type "caps field '{}' is not {}" ("a fraction", "an integer").
std::expected<Fraction, std::string> caps_fraction(const GstCaps* caps, const char* field);
std::expected<int, std::string> caps_int(const GstCaps* caps, const char* field);

// The element's current running time (ns): its clock's time less its base time. None when it
// has no clock or no base time, or the clock lies before the base time.
std::optional<std::uint64_t> running_time(GstElement* element);

// The stream time (ns) of a position in a time segment; none when the framework gives none.
std::optional<std::uint64_t> stream_time(const GstSegment& segment, std::uint64_t position);

// Pops messages off the bus until one of `types` arrives or `timeout` has run out on the
// monotonic clock; messages of other types are dropped. Nothing on time-out.
Message wait_for(GstBus* bus, GstMessageType types, std::chrono::nanoseconds timeout);

}  // namespace qv::media

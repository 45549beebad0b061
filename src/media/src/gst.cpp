/*
 * Wraps GStreamer and GLib calls so that the references and strings they hand over land in owning
 * handles, and refusals come back as error texts or empty results. A pipeline is built by making
 * or parsing elements, adding them to a bin and then linking them. That order matters, because
 * gst_bin_add unlinks pads that are already linked. The text helpers at the top consume what they
 * are given and supply the wording for the errors further down. No state is kept here between
 * calls, apart from the position a BinWalk holds for its caller.
 */
#include "qv/media/gst.hpp"

#include <fmt/format.h>

namespace qv::media {

namespace {

// The name an error text gives an object: its own name, else its type's.
std::string shown_name(gpointer object) {
  // name_of casts to GstObject, so a plain GObject has to be told apart first. It has no such
  // name, and its class name stands in. The object must not be null, since the type name is read
  // through it.
  if (GST_IS_OBJECT(object)) return name_of(object);
  return G_OBJECT_TYPE_NAME(object);
}

}  // namespace

std::string take_string(gchar* owned) {
  // The handle owns the string while it is copied, so it is freed even if the copy throws.
  Text text(owned);
  return text ? std::string(text.get()) : std::string();
}

std::string take_error(GError* owned) {
  Error error(owned);
  // Both the error and its message are checked, because a std::string must not be built from a
  // null pointer.
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

std::string name_of(gpointer object) {
  if (!object) return {};
  // gst_object_get_name returns a copy that the caller must free, which take_string does.
  return take_string(gst_object_get_name(GST_OBJECT(object)));
}

BusError parse_error(GstMessage* message) {
  Error error;
  Text debug;
  gst_message_parse_error(message, error.out(), debug.out());
  // take_error frees what it receives, so the handle lets go of the error here; keeping it as well
  // would free it twice.
  BusError out{take_error(error.release()), std::nullopt};
  if (debug) out.debug = std::string(debug.get());
  return out;
}

bool has_element_factory(std::string_view factory) {
  return static_cast<bool>(ElementFactory(gst_element_factory_find(std::string(factory).c_str())));
}

std::expected<Element, std::string> make_element(const char* factory_name, const char* name) {
  ElementFactory factory(gst_element_factory_find(factory_name));
  if (!factory)
    return std::unexpected(fmt::format(
        "Failed to find element factory with name '{}' for creating element", factory_name));
  // Loading may return a different object from the one found, so the element is made from the
  // loaded feature. Doing it as its own step also gives a load failure its own text.
  PluginFeature loaded(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get())));
  if (!loaded)
    return std::unexpected(
        fmt::format("Failed to load element factory '{}' for creating element", factory_name));
  Element element = adopt(gst_element_factory_create(GST_ELEMENT_FACTORY(loaded.get()), name));
  if (!element)
    return std::unexpected(fmt::format("Failed to create element from factory '{}'", factory_name));
  return element;
}

std::expected<Element, std::string> parse_launch(std::string_view description) {
  Error error;
  Element element = adopt(gst_parse_launch(std::string(description).c_str(), error.out()));
  // The error is tested before the element because the parser can return both for a partly built
  // pipeline; the handle then releases that element on return.
  if (error) return std::unexpected(take_error(error.release()));
  if (!element) return std::unexpected(std::string("unknown error"));
  return element;
}

std::expected<void, std::string> add_elements(GstBin* bin,
                                              std::initializer_list<GstElement*> elements) {
  for (GstElement* e : elements)
    if (!e || !gst_bin_add(bin, e)) return std::unexpected(std::string("Failed to add elements"));
  return {};
}

std::expected<void, std::string> link(GstElement* a, GstElement* b) {
  if (gst_element_link(a, b)) return {};
  return std::unexpected(
      fmt::format("Failed to link elements '{}' and '{}'", name_of(a), name_of(b)));
}

std::expected<void, std::string> link_chain(std::initializer_list<GstElement*> elements) {
  GstElement* previous = nullptr;
  for (GstElement* e : elements) {
    // The first element has no predecessor, so a, b, c gives the links a-b and b-c, and a list of
    // one or none succeeds without linking.
    if (previous)
      if (auto linked = link(previous, e); !linked) return linked;
    previous = e;
  }
  return {};
}

std::expected<Pad, std::string> ghost_pad(GstPad* target) {
  const auto name = name_of(target);
  Pad ghost = adopt(gst_ghost_pad_new_no_target(name.c_str(), GST_PAD_DIRECTION(target)));
  // A refused target releases the new pad on return. On success the pad belongs to no element yet;
  // adding it to one is left to the caller.
  if (!ghost || !gst_ghost_pad_set_target(GST_GHOST_PAD(ghost.get()), target))
    return std::unexpected(std::string("Failed to set target"));
  return ghost;
}

namespace {

GstIterator* iterate(GstBin* bin, BinWalk::Which which) {
  switch (which) {
    case BinWalk::Which::Sinks:
      return gst_bin_iterate_sinks(bin);
    case BinWalk::Which::Nested:
      return gst_bin_iterate_recurse(bin);
    case BinWalk::Which::Elements:
      break;
  }
  return gst_bin_iterate_elements(bin);
}

}  // namespace

BinWalk::BinWalk(GstBin* bin, Which which) : it_(iterate(bin, which)) {}

BinWalk::Step BinWalk::next() {
  current_ = nullptr;
  if (failed_ || !it_) return Step::Error;
  // The value holds the reference to the previous element, so unsetting it is what ends the
  // borrowed life of element().
  item_.reset();
  switch (gst_iterator_next(it_.get(), item_.get())) {
    case GST_ITERATOR_OK:
      current_ = GST_ELEMENT(g_value_get_object(item_.get()));
      return Step::Element;
    case GST_ITERATOR_RESYNC:
      // Without the resync the iterator would keep reporting the change instead of starting again
      // from the first element.
      gst_iterator_resync(it_.get());
      return Step::Resync;
    case GST_ITERATOR_DONE:
      return Step::Done;
    case GST_ITERATOR_ERROR:
      break;
  }
  failed_ = true;
  return Step::Error;
}

std::expected<void, std::string> set_from_text(gpointer object, const char* property,
                                               std::string_view text) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
  if (!spec)
    return std::unexpected(fmt::format("no property '{}' on {}", property, shown_name(object)));
  // The value takes the property's declared type first, because that type decides how the text is
  // parsed.
  Value value(spec->value_type);
  if (!gst_value_deserialize(value.get(), std::string(text).c_str()))
    return std::unexpected(fmt::format("'{}' is not a value of property '{}' on {}", text, property,
                                       shown_name(object)));
  g_object_set_property(G_OBJECT(object), property, value.get());
  return {};
}

std::expected<GObjectRef, std::string> object_property(gpointer object, const char* property,
                                                       GType type) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
  if (!spec)
    return std::unexpected(fmt::format("no property '{}' on {}", property, shown_name(object)));
  // Checked before the read below, which stores through a pointer-sized slot and would misread a
  // number or a string property as an object.
  if (!G_TYPE_IS_OBJECT(spec->value_type) && !G_TYPE_IS_INTERFACE(spec->value_type))
    return std::unexpected(
        fmt::format("property '{}' on {} is not an object", property, shown_name(object)));
  gpointer raw = nullptr;
  g_object_get(object, property, &raw, nullptr);
  // g_object_get hands over a new reference; owning it at once means the failing returns below
  // release it too.
  GObjectRef value(static_cast<GObject*>(raw));
  if (!value)
    return std::unexpected(
        fmt::format("property '{}' on {} is not set", property, shown_name(object)));
  // The type is tested on the object actually held, since the property may be declared with a more
  // general type.
  if (!G_TYPE_CHECK_INSTANCE_TYPE(value.get(), type))
    return std::unexpected(fmt::format("property '{}' on {} is not a {}", property,
                                       shown_name(object), g_type_name(type)));
  return value;
}

namespace {

// The field's value in the caps' first structure, or the missing-field text.
std::expected<const GValue*, std::string> caps_field(const GstCaps* caps, const char* field) {
  const GValue* value = nullptr;
  // Null, empty and ANY caps have no first structure to read, so they end in the missing-field
  // text. The value found is borrowed from the caps and is valid only while they are.
  if (caps && gst_caps_get_size(caps) > 0)
    value = gst_structure_get_value(gst_caps_get_structure(caps, 0), field);
  if (!value) return std::unexpected(fmt::format("caps have no field '{}'", field));
  return value;
}

}  // namespace

std::expected<Fraction, std::string> caps_fraction(const GstCaps* caps, const char* field) {
  auto value = caps_field(caps, field);
  if (!value) return std::unexpected(value.error());
  // Caps that are not fixed may hold a range or a list of fractions here, which is refused rather
  // than narrowed to one value.
  if (!GST_VALUE_HOLDS_FRACTION(*value))
    return std::unexpected(fmt::format("caps field '{}' is not a fraction", field));
  return Fraction{gst_value_get_fraction_numerator(*value),
                  gst_value_get_fraction_denominator(*value)};
}

std::expected<int, std::string> caps_int(const GstCaps* caps, const char* field) {
  auto value = caps_field(caps, field);
  if (!value) return std::unexpected(value.error());
  if (!G_VALUE_HOLDS_INT(*value))
    return std::unexpected(fmt::format("caps field '{}' is not an integer", field));
  return g_value_get_int(*value);
}

std::optional<std::uint64_t> running_time(GstElement* element) {
  Clock clock(gst_element_get_clock(element));
  if (!clock) return std::nullopt;
  const GstClockTime base = gst_element_get_base_time(element);
  if (!GST_CLOCK_TIME_IS_VALID(base)) return std::nullopt;
  const GstClockTime now = gst_clock_get_time(clock.get());
  // The times are unsigned, so a clock behind the base time would wrap to a huge number. With a
  // base of 10 s, a clock at 12 s gives 2000000000 and one at 9 s gives none.
  if (!GST_CLOCK_TIME_IS_VALID(now) || now < base) return std::nullopt;
  return now - base;
}

std::optional<std::uint64_t> stream_time(const GstSegment& segment, std::uint64_t position) {
  if (segment.format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(position)) return std::nullopt;
  const guint64 t = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, position);
  // A position outside the segment comes back as the invalid time. In a forward segment at normal
  // rate with start 5 s and time 0, position 7 s gives 2 s, while 4 s gives none.
  if (!GST_CLOCK_TIME_IS_VALID(t)) return std::nullopt;
  return t;
}

Message wait_for(GstBus* bus, GstMessageType types, std::chrono::nanoseconds timeout) {
  // The framework drops the other types itself and keeps to one deadline on its monotonic clock.
  if (timeout <= std::chrono::nanoseconds::zero()) return Message(gst_bus_pop_filtered(bus, types));
  // The timeout is above zero here, so the unsigned cast keeps its value; -1 ns would turn into
  // GST_CLOCK_TIME_NONE and wait without limit.
  return Message(
      gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeout.count()), types));
}

}  // namespace qv::media

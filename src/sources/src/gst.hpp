#pragma once
// Private helpers over GStreamer for this module: owning handles and element making with the
// binding's error texts.

#include <gst/gst.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace qv::sources::gst {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
template <class T>
using Ptr = std::unique_ptr<T, ObjectUnref>;

struct CapsUnref {
  void operator()(GstCaps* c) const {
    if (c) gst_caps_unref(c);
  }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct SampleUnref {
  void operator()(GstSample* s) const {
    if (s) gst_sample_unref(s);
  }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

struct MessageUnref {
  void operator()(GstMessage* m) const {
    if (m) gst_message_unref(m);
  }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

// Takes over a floating reference (sinks it) so the handle owns one plain reference.
template <class T>
Ptr<T> adopt_sink(T* object) {
  if (object) gst_object_ref_sink(object);
  return Ptr<T>(object);
}

// Makes an element of the factory, owned (not floating). Errors are the binding's texts:
// "Failed to find element factory with name '{}' for creating element" and its siblings.
std::expected<Ptr<GstElement>, std::string> make_element(const char* factory,
                                                         const char* name = nullptr);

// Links two elements; "Failed to link elements 'a' and 'b'".
std::expected<void, std::string> link(GstElement* a, GstElement* b);

// GError's message, freeing it.
std::string take_error(GError* error);

}  // namespace qv::sources::gst

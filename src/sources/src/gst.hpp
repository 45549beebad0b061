#pragma once
// The GStreamer handles under their earlier names, for the WebRTC elements until they use
// qv/media/gst.hpp directly.

#include "qv/media/gst.hpp"

namespace qv::sources::gst {

template <class T>
using Ptr = media::Owned<T>;
using media::take_error;

}  // namespace qv::sources::gst

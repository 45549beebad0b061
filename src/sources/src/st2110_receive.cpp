/*
 * Reads UDP datagrams in batches and hands them on as buffer lists, as a live GStreamer source
 * element. Properties land in settings under a mutex; rx_start copies them, opens and joins the
 * socket and sizes the receive arrays, so a changed address or port counts from the next start.
 * rx_create then alternates between recvmmsg and a poll, drops other senders and cuts joined
 * datagrams back into packets. rx_unlock breaks that wait from another thread, and rx_stop closes
 * the socket. The element must be registered before it can be made by name.
 */
#include "st2110_receive.hpp"

#include <arpa/inet.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::sources::st2110 {
namespace {

// Datagrams a call, and room for each: a joined datagram holds up to 64 KiB of packets.
constexpr unsigned kRxRound = 32;
// A UDP datagram's length field ends at 65535, so none is cut short. With 32 slots each running
// element holds 2 MiB.
constexpr std::size_t kRxRoom = 65536;

// Strings left empty mean no choice: any interface, any sender. A buffer size of 0 keeps the
// system's default.
struct RxSettings {
  std::string address = "0.0.0.0";
  int port = 5004;
  std::string iface;
  std::string source;
  int buffer_size = 0;
  GstCaps* caps = nullptr;  // owned
};

struct Rx {
  std::mutex mutex;
  RxSettings settings;  // guarded by mutex
  // The streaming thread's own, between start and stop.
  int fd = -1;
  // Null whenever the element is not started, which rx_unlock and rx_unlock_stop test for.
  GstPoll* poll = nullptr;
  GstPollFD pfd{};
  std::optional<sockaddr_storage> source;  // the one sender let through
  std::vector<std::uint8_t> room;
  // Each message header points into the three arrays below and into room. They are sized together
  // in rx_start and must not be resized while rx_create uses those pointers.
  std::vector<mmsghdr> msgs;
  std::vector<iovec> iov;
  std::vector<sockaddr_storage> from;
  // Room for one int of ancillary data per datagram: the size of the packets the kernel joined.
  std::vector<std::array<char, CMSG_SPACE(sizeof(int))>> controls;
};

}  // namespace
}  // namespace qv::sources::st2110

struct QvSt2110Src {
  GstBaseSrc parent;
  // Held by pointer because GObject allocates the instance as raw zeroed memory and runs no C++
  // constructors. Made in the init function and deleted in rx_finalize.
  qv::sources::st2110::Rx* rx;
};
struct QvSt2110SrcClass {
  GstBaseSrcClass parent_class;
};

// Declares the class and instance init functions at global scope, which is why they are defined
// outside the namespace further down.
G_DEFINE_TYPE(QvSt2110Src, qv_st2110_src, GST_TYPE_BASE_SRC)

namespace qv::sources::st2110 {
namespace {

// GObject reserves property id 0, so the real ones start at 1.
enum {
  RX_PROP_0,
  RX_PROP_ADDRESS,
  RX_PROP_PORT,
  RX_PROP_IFACE,
  RX_PROP_SOURCE,
  RX_PROP_BUFFER,
  RX_PROP_CAPS
};

// The template allows anything; the real caps come from rx_get_caps.
GstStaticPadTemplate rx_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

Rx& rx_of(gpointer o) { return *reinterpret_cast<QvSt2110Src*>(o)->rx; }

// The numeric flags rule out a name lookup, which could block the start; a host name gives
// nullopt. IPv4 and IPv6 are both accepted, and the storage is large enough for either.
std::optional<sockaddr_storage> numeric_address(const std::string& text, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const auto service = std::to_string(port);
  if (getaddrinfo(text.c_str(), service.c_str(), &hints, &found) != 0 || !found)
    return std::nullopt;
  sockaddr_storage out{};
  std::memcpy(&out, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  return out;
}

// Compares addresses and ignores ports, since a sender may use any port of its own. Addresses of
// different families do not match.
bool same_host(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

// Can be called repeatedly: a failed start, a stop and the finalizer all come through here. The
// poll set goes first because it still refers to the descriptor.
void rx_close(Rx& r) {
  if (r.poll) gst_poll_free(r.poll);
  r.poll = nullptr;
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
}

gboolean rx_start(GstBaseSrc* src) {
  auto& r = rx_of(src);
  // The settings are copied under the lock so that the socket calls below run without it, and a
  // property can be set meanwhile.
  RxSettings s;
  {
    std::lock_guard lock(r.mutex);
    s = r.settings;
    // The copied pointer carries no reference of its own, so it is cleared rather than left to
    // dangle when the property changes.
    s.caps = nullptr;
  }
  // Reports before closing, since closing could overwrite the errno that the message shows.
  auto fail = [&](const std::string& what) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("%s", what.c_str()),
                      ("%s:%d: %s", s.address.c_str(), s.port, std::strerror(errno)));
    rx_close(r);
    return FALSE;
  };
  const auto at = numeric_address(s.address, s.port);
  if (!at) return fail("not an IP address: " + s.address);
  r.source.reset();
  // Parsed once here so that rx_create compares binary addresses for each datagram instead of
  // text.
  if (!s.source.empty()) {
    r.source = numeric_address(s.source, 0);
    if (!r.source) return fail("not an IP address: " + s.source);
  }
  // Non-blocking, because the waiting is left to the poll, which rx_unlock can interrupt; a
  // blocking read could not be.
  r.fd = ::socket(at->ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (r.fd < 0) return fail("no UDP socket");
  // Address reuse lets several sockets on this machine bind the same group and port.
  const int one = 1, zero = 0;
  ::setsockopt(r.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The forced variant may exceed the system's limit but needs a privilege; without it the plain
  // option is tried, which the kernel caps at that limit.
  if (s.buffer_size > 0 &&
      ::setsockopt(r.fd, SOL_SOCKET, SO_RCVBUFFORCE, &s.buffer_size, sizeof s.buffer_size) != 0)
    ::setsockopt(r.fd, SOL_SOCKET, SO_RCVBUF, &s.buffer_size, sizeof s.buffer_size);
  // A sender's segmented batch stays one datagram: one copy out for many packets.
  ::setsockopt(r.fd, SOL_UDP, UDP_GRO, &one, sizeof one);
  // Index 0 leaves the choice of interface to the kernel, so it is an error only when a name was
  // given and not found.
  const unsigned index = s.iface.empty() ? 0 : if_nametoindex(s.iface.c_str());
  if (!s.iface.empty() && index == 0) return fail("no network interface " + s.iface);
  bool multicast = false;
  if (at->ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(*at);
    // IPv4 groups start with the bits 1110: a first byte of 239 is 0xEF, whose upper half is 0xe.
    // IPv6 groups start with the byte 0xff.
    multicast = (ntohl(a.sin_addr.s_addr) >> 28) == 0xe;
  } else {
    multicast = reinterpret_cast<const sockaddr_in6&>(*at).sin6_addr.s6_addr[0] == 0xff;
  }
  const socklen_t len = at->ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // Binding to the given address, not to any, keeps out datagrams sent to other addresses on the
  // same port.
  if (::bind(r.fd, reinterpret_cast<const sockaddr*>(&*at), len) != 0)
    return fail("can't receive on the port");
  if (multicast) {
    int joined = -1;
    if (at->ss_family == AF_INET) {
      // Only this group's datagrams, not every group the machine joined on the port.
      ::setsockopt(r.fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
      // Membership is asked for by interface index. The kernel drops it when the socket closes, so
      // rx_close has no leave step.
      ip_mreqn m{};
      m.imr_multiaddr = reinterpret_cast<const sockaddr_in&>(*at).sin_addr;
      m.imr_ifindex = static_cast<int>(index);
      joined = ::setsockopt(r.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    } else {
      ipv6_mreq m{};
      m.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6&>(*at).sin6_addr;
      m.ipv6mr_interface = index;
      joined = ::setsockopt(r.fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m);
    }
    if (joined != 0) return fail("can't join the group");
  }
  // TRUE makes the poll set controllable, which is what lets gst_poll_set_flushing wake a waiting
  // thread.
  r.poll = gst_poll_new(TRUE);
  gst_poll_fd_init(&r.pfd);
  r.pfd.fd = r.fd;
  gst_poll_add_fd(r.poll, &r.pfd);
  gst_poll_fd_ctl_read(r.poll, &r.pfd, TRUE);
  // Done last, after every step that can fail, so a failed start does not allocate the 2 MiB.
  r.room.resize(kRxRound * kRxRoom);
  r.msgs.resize(kRxRound);
  r.iov.resize(kRxRound);
  r.from.resize(kRxRound);
  r.controls.resize(kRxRound);
  return TRUE;
}

gboolean rx_stop(GstBaseSrc* src) {
  rx_close(rx_of(src));
  return TRUE;
}

// Called from another thread while rx_create may be waiting. Flushing makes the wait fail with
// EBUSY, and rx_create then returns GST_FLOW_FLUSHING.
gboolean rx_unlock(GstBaseSrc* src) {
  if (auto* p = rx_of(src).poll) gst_poll_set_flushing(p, TRUE);
  return TRUE;
}

// Clears the flushing state, without which each later wait would fail at once.
gboolean rx_unlock_stop(GstBaseSrc* src) {
  if (auto* p = rx_of(src).poll) gst_poll_set_flushing(p, FALSE);
  return TRUE;
}

GstCaps* rx_get_caps(GstBaseSrc* src, GstCaps* filter) {
  auto& r = rx_of(src);
  GstCaps* caps = nullptr;
  {
    std::lock_guard lock(r.mutex);
    // The reference is taken under the lock, since setting the property could otherwise free the
    // caps in between. Until they are set, any caps are offered.
    caps = r.settings.caps ? gst_caps_ref(r.settings.caps) : gst_caps_new_any();
  }
  if (!filter) return caps;
  // With the filter first, the result follows the order the peer prefers. The caller owns
  // whichever caps are returned.
  GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  return both;
}

// A receiver that waits behind the machine's other work loses what its socket can't hold, so
// the streaming thread runs at the lowest real-time priority while it is this element's (where
// the system refuses, it stays as it is); its work is bounded by the stream's rate. The thread
// itself posts these messages, entering and leaving, and may serve others after.
gboolean rx_post_message(GstElement* element, GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
    GstStreamStatusType type;
    GstElement* owner = nullptr;
    gst_message_parse_stream_status(message, &type, &owner);
    // The owner is borrowed from the message. The change applies to the calling thread, so it is
    // made only for this element's own enter and leave messages.
    if (owner == element &&
        (type == GST_STREAM_STATUS_TYPE_ENTER || type == GST_STREAM_STATUS_TYPE_LEAVE)) {
      const bool enter = type == GST_STREAM_STATUS_TYPE_ENTER;
      sched_param p{};
      // The normal policy accepts only priority 0, while 1 is the lowest of the real-time one.
      p.sched_priority = enter ? 1 : 0;
      if (pthread_setschedparam(pthread_self(), enter ? SCHED_FIFO : SCHED_OTHER, &p) != 0 && enter)
        GST_INFO_OBJECT(element, "receiving without real-time priority (not permitted)");
    }
  }
  // The message is passed on in every case; the parent's method is what puts it on the bus.
  return GST_ELEMENT_CLASS(qv_st2110_src_parent_class)->post_message(element, message);
}

// Loops until there is at least one packet to deliver, an error, or a flush. The offset and size
// asked for are ignored, as a network stream has neither.
GstFlowReturn rx_create(GstBaseSrc* src, guint64, guint, GstBuffer** out) {
  auto& r = rx_of(src);
  while (true) {
    // The headers are filled in again each round because recvmmsg overwrites the name and control
    // lengths with what it received; left alone, the next call could have too little room.
    for (unsigned i = 0; i < kRxRound; ++i) {
      r.iov[i] = {r.room.data() + i * kRxRoom, kRxRoom};
      auto& h = r.msgs[i].msg_hdr;
      h = msghdr{};
      h.msg_name = &r.from[i];
      h.msg_namelen = sizeof r.from[i];
      h.msg_iov = &r.iov[i];
      h.msg_iovlen = 1;
      h.msg_control = r.controls[i].data();
      h.msg_controllen = r.controls[i].size();
    }
    // Takes what is already queued, at most 32 datagrams, without waiting for the batch to fill,
    // so a slow stream is not delayed.
    const int n = ::recvmmsg(r.fd, r.msgs.data(), kRxRound, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        GST_ELEMENT_ERROR(src, RESOURCE, READ, (nullptr), ("recvmmsg: %s", std::strerror(errno)));
        return GST_FLOW_ERROR;
      }
      // The queue is empty, so sleep without a time limit until data or a flush arrives. A signal
      // or a spurious wake-up just leads to another read.
      if (gst_poll_wait(r.poll, GST_CLOCK_TIME_NONE) < 0) {
        if (errno == EBUSY) return GST_FLOW_FLUSHING;
        if (errno != EINTR && errno != EAGAIN) {
          GST_ELEMENT_ERROR(src, RESOURCE, READ, (nullptr), ("poll: %s", std::strerror(errno)));
          return GST_FLOW_ERROR;
        }
      }
      continue;
    }
    // The size is only a first guess of eight packets a datagram; the list grows when there are
    // more.
    GstBufferList* list = gst_buffer_list_new_sized(static_cast<guint>(n) * 8);
    for (int i = 0; i < n; ++i) {
      const auto& h = r.msgs[i].msg_hdr;
      if (r.source && !same_host(*r.source, r.from[i])) continue;
      // The kernel gives the size of the joined packets in a control message. Without one, part
      // stays 0 and the whole datagram counts as one packet.
      std::size_t part = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c))
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
          int size = 0;
          std::memcpy(&size, CMSG_DATA(c), sizeof size);
          part = size > 0 ? static_cast<std::size_t>(size) : 0;
        }
      const std::size_t len = r.msgs[i].msg_len;
      if (part == 0) part = len;
      const auto* data = r.room.data() + i * kRxRoom;
      // With 3700 bytes and a part of 1400 this gives packets of 1400, 1400 and 900 bytes. Each is
      // copied because room is reused by the next round. An empty datagram adds nothing, since the
      // loop does not run.
      for (std::size_t off = 0; off < len; off += part)
        gst_buffer_list_add(list, gst_buffer_new_memdup(data + off, std::min(part, len - off)));
    }
    // All datagrams of the round were empty or from other senders, so the list is released and the
    // next round begins.
    if (gst_buffer_list_length(list) == 0) {
      gst_buffer_list_unref(list);
      continue;
    }
    // The base class takes over the list; the null buffer with GST_FLOW_OK tells it to push that
    // list.
    gst_base_src_submit_buffer_list(src, list);
    *out = nullptr;
    return GST_FLOW_OK;
  }
}

void rx_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto& r = rx_of(object);
  std::lock_guard lock(r.mutex);
  // A null string becomes empty, which rx_start reads as no interface or no sender; building a
  // std::string from null would be undefined.
  auto text = [&] {
    const char* s = g_value_get_string(value);
    return std::string(s ? s : "");
  };
  switch (id) {
    case RX_PROP_ADDRESS:
      r.settings.address = text();
      break;
    case RX_PROP_PORT:
      r.settings.port = g_value_get_int(value);
      break;
    case RX_PROP_IFACE:
      r.settings.iface = text();
      break;
    case RX_PROP_SOURCE:
      r.settings.source = text();
      break;
    case RX_PROP_BUFFER:
      r.settings.buffer_size = g_value_get_int(value);
      break;
    case RX_PROP_CAPS: {
      const GstCaps* caps = gst_value_get_caps(value);
      // Takes a reference to the new caps and drops the one to the old; null simply clears them.
      gst_caps_replace(&r.settings.caps, const_cast<GstCaps*>(caps));
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// GValue copies the strings and references the caps, so the results stay valid after the lock is
// released.
void rx_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto& r = rx_of(object);
  std::lock_guard lock(r.mutex);
  switch (id) {
    case RX_PROP_ADDRESS:
      g_value_set_string(value, r.settings.address.c_str());
      break;
    case RX_PROP_PORT:
      g_value_set_int(value, r.settings.port);
      break;
    case RX_PROP_IFACE:
      g_value_set_string(value, r.settings.iface.c_str());
      break;
    case RX_PROP_SOURCE:
      g_value_set_string(value, r.settings.source.c_str());
      break;
    case RX_PROP_BUFFER:
      g_value_set_int(value, r.settings.buffer_size);
      break;
    case RX_PROP_CAPS:
      gst_value_set_caps(value, r.settings.caps);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Closes again in case the element was not stopped, then releases the caps, which the struct holds
// as a plain pointer. The parent's finalizer comes last because it frees the instance itself.
void rx_finalize(GObject* object) {
  auto* self = reinterpret_cast<QvSt2110Src*>(object);
  rx_close(*self->rx);
  if (self->rx->settings.caps) gst_caps_unref(self->rx->settings.caps);
  delete self->rx;
  self->rx = nullptr;
  G_OBJECT_CLASS(qv_st2110_src_parent_class)->finalize(object);
}

}  // namespace
}  // namespace qv::sources::st2110

static void qv_st2110_src_class_init(QvSt2110SrcClass* klass) {
  using namespace qv::sources::st2110;
  auto* oc = G_OBJECT_CLASS(klass);
  oc->set_property = rx_set_property;
  oc->get_property = rx_get_property;
  oc->finalize = rx_finalize;
  // The names and descriptions are literals, so GObject may keep the pointers instead of copying
  // them.
  const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      oc, RX_PROP_ADDRESS,
      g_param_spec_string("address", "Address", "Group or local address", "0.0.0.0", rw));
  g_object_class_install_property(oc, RX_PROP_PORT,
                                  g_param_spec_int("port", "Port", "UDP port", 0, 65535, 5004, rw));
  g_object_class_install_property(
      oc, RX_PROP_IFACE,
      g_param_spec_string("multicast-iface", "Interface", "Joins the group there", nullptr, rw));
  g_object_class_install_property(
      oc, RX_PROP_SOURCE,
      g_param_spec_string("source", "Source", "The only sender let through", nullptr, rw));
  g_object_class_install_property(
      oc, RX_PROP_BUFFER,
      g_param_spec_int("buffer-size", "Buffer size", "Socket receive buffer (bytes)", 0, G_MAXINT,
                       0, rw));
  g_object_class_install_property(
      oc, RX_PROP_CAPS, g_param_spec_boxed("caps", "Caps", "Of the packets", GST_TYPE_CAPS, rw));
  auto* ec = GST_ELEMENT_CLASS(klass);
  // Overridden to see the stream status messages that the streaming thread posts about itself.
  ec->post_message = rx_post_message;
  gst_element_class_add_static_pad_template(ec, &rx_src_template);
  gst_element_class_set_static_metadata(ec, "ST 2110 receiver", "Source/Network",
                                        "Reads RTP datagrams in batches", "Varek");
  auto* bc = GST_BASE_SRC_CLASS(klass);
  bc->start = rx_start;
  bc->stop = rx_stop;
  bc->unlock = rx_unlock;
  bc->unlock_stop = rx_unlock_stop;
  bc->get_caps = rx_get_caps;
  bc->create = rx_create;
}

static void qv_st2110_src_init(QvSt2110Src* self) {
  self->rx = new qv::sources::st2110::Rx;
  // A live source produces nothing while paused, and its segment is in time instead of the default
  // bytes. The packets leave without a PTS; in an ST 2110 branch rtp_time_probe sets it.
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

namespace qv::sources::st2110 {

// Registers the element for this process without a plugin file. Rank none keeps it out of
// automatic selection, so it is used only by name, as stream_branch does for video; that needs
// this call to have succeeded first.
std::expected<void, std::string> register_receiver_element() {
  if (!gst_element_register(nullptr, "st2110src", GST_RANK_NONE, qv_st2110_src_get_type()))
    return std::unexpected("st2110src could not be registered");
  return {};
}

}  // namespace qv::sources::st2110

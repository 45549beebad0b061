#pragma once
// Everything that changes the GUI state outside the per-tick refresh arrives as one Message and
// is applied by App::update on the GUI thread. Each panel's messages sit in its own header
// (panels/<panel>/<panel>_messages.hpp, the App's own in core/core_messages.hpp), each a few
// plain values; a Message carries one of them inside its panel's envelope.

#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_messages.hpp"
#include "panels/access/access_messages.hpp"
#include "panels/audio/audio_messages.hpp"
#include "panels/automation/automation_messages.hpp"
#include "panels/clocks/clocks_messages.hpp"
#include "panels/inputs/inputs_messages.hpp"
#include "panels/multiview/multiview_messages.hpp"
#include "panels/nmos/nmos_messages.hpp"
#include "panels/outputs/outputs_messages.hpp"
#include "panels/prompter/prompter_messages.hpp"
#include "panels/ptz/ptz_messages.hpp"
#include "panels/replay/replay_messages.hpp"
#include "panels/settings/settings_messages.hpp"
#include "panels/take/take_messages.hpp"
#include "panels/window/window_messages.hpp"

namespace qv::ui {

namespace detail {

using MessageVariant =
    std::variant<msg::CoreMessage, msg::WindowMessage, msg::TakeMessage, msg::InputsMessage,
                 msg::SettingsMessage, msg::AudioMessage, msg::AutomationMessage,
                 msg::ClocksMessage, msg::MultiviewMessage, msg::OutputsMessage, msg::ReplayMessage,
                 msg::NmosMessage, msg::AccessMessage, msg::PtzMessage, msg::PrompterMessage>;

template <class T, class Envelope>
inline constexpr bool carries = false;
template <class T, class... Ts>
inline constexpr bool carries<T, std::variant<Ts...>> = (std::is_same_v<T, Ts> || ...);

// The envelope that carries T; none (no `type`) for anything else.
template <class T, class... Envelopes>
struct EnvelopeOf {};
template <class T, class E, class... Rest>
struct EnvelopeOf<T, E, Rest...>
    : std::conditional_t<carries<T, E>, std::type_identity<E>, EnvelopeOf<T, Rest...>> {};
template <class T, class Variant>
struct EnvelopeIn;
template <class T, class... Es>
struct EnvelopeIn<T, std::variant<Es...>> : EnvelopeOf<T, Es...> {};
template <class T>
using Envelope = typename EnvelopeIn<std::remove_cvref_t<T>, MessageVariant>::type;

}  // namespace detail

// One panel's message in its envelope, made from the message itself (`post(msg::TakeMix{})`).
// Its copy, move and destruction are compiled once (message.cpp). std::visit takes it as the
// variant of envelopes it is; App::update visits the envelope and then the message.
struct Message : detail::MessageVariant {
  Message() = default;
  template <class T, class E = detail::Envelope<T>>
  Message(T&& message)  // NOLINT: each panel's message is a Message
      : detail::MessageVariant(std::in_place_type<E>, std::forward<T>(message)) {}
  // A message of kind T made in place, in its envelope.
  template <class T, class... Args, class E = detail::Envelope<T>>
  explicit Message(std::in_place_type_t<T>, Args&&... args)
      : detail::MessageVariant(std::in_place_type<E>, std::in_place_type<T>,
                               std::forward<Args>(args)...) {}
  Message(const Message&);
  Message(Message&&) noexcept;
  Message& operator=(const Message&);
  Message& operator=(Message&&) noexcept;
  ~Message();
};

// The message of kind T that `message` carries, or null when it carries another kind.
template <class T, class E = detail::Envelope<T>>
T* get_if(Message* message) {
  auto* envelope = message ? std::get_if<E>(message) : nullptr;
  return envelope ? std::get_if<T>(envelope) : nullptr;
}
template <class T, class E = detail::Envelope<T>>
const T* get_if(const Message* message) {
  const auto* envelope = message ? std::get_if<E>(message) : nullptr;
  return envelope ? std::get_if<T>(envelope) : nullptr;
}
template <class T, class = detail::Envelope<T>>
bool holds_alternative(const Message& message) {
  return get_if<T>(&message) != nullptr;
}
// As std::get: std::bad_variant_access when it carries another kind.
template <class T, class E = detail::Envelope<T>>
T& get(Message& message) {
  return std::get<T>(std::get<E>(message));
}
template <class T, class E = detail::Envelope<T>>
const T& get(const Message& message) {
  return std::get<T>(std::get<E>(message));
}

// Posting a Message to the GUI thread from any thread. False once the loop has ended (the
// message is dropped).
class Sender {
 public:
  virtual ~Sender() = default;
  virtual bool post(Message message) = 0;
};

// A Sender that queues: the shell drains it on the GUI thread; core tests read it directly.
// `wake` (optional) runs after each accepted post, outside the lock.
class MessageQueue final : public Sender {
 public:
  explicit MessageQueue(std::function<void()> wake = {});
  bool post(Message message) override;
  // GUI thread: the messages in arrival order, leaving the queue empty.
  std::vector<Message> take();
  // No post is accepted from now on.
  void end();
  bool ended() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::vector<Message> queue_;  // guarded by mutex_
  bool ended_ = false;          // guarded by mutex_
};

}  // namespace qv::ui

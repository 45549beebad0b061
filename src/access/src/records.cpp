// access.json's records, their views and the file's reader and writer.

#include "qv/access/records.hpp"

#include "qv/common/json/codec.hpp"

namespace qv::json {

// These strings are what a role looks like in the file, so renaming one makes files that hold the
// old name unreadable.
template <>
struct Variant<access::Role> {
  static constexpr std::string_view name = "Role";
  static constexpr VariantInfo variants[] = {
      unit<access::Role::Viewer>("Viewer"),
      unit<access::Role::Operator>("Operator"),
      unit<access::Role::Admin>("Admin"),
  };
};

// No field here is marked defaulted, so a user entry must bring all four members.
template <>
struct Record<access::User> {
  static constexpr std::string_view name = "User";
  static constexpr FieldInfo fields[] = {
      field<&access::User::name>("name"),
      field<&access::User::role>("role"),
      field<&access::User::hash>("hash"),
      field<&access::User::created>("created"),
  };
};

// A key that was never used has no last_used, so that member alone may be missing.
template <>
struct Record<access::Key> {
  static constexpr std::string_view name = "Key";
  static constexpr FieldInfo fields[] = {
      field<&access::Key::id>("id"),
      field<&access::Key::name>("name"),
      field<&access::Key::role>("role"),
      field<&access::Key::hash>("hash"),
      field<&access::Key::created>("created"),
      field<&access::Key::last_used>("last_used").defaulted(),
  };
};

// The two use times may be missing, as a guest key has neither before its first use; expires is
// required, since guest_state judges by it first.
template <>
struct Record<access::Guest> {
  static constexpr std::string_view name = "Guest";
  static constexpr FieldInfo fields[] = {
      field<&access::Guest::id>("id"),
      field<&access::Guest::name>("name"),
      field<&access::Guest::hash>("hash"),
      field<&access::Guest::created>("created"),
      field<&access::Guest::expires>("expires"),
      field<&access::Guest::first_used>("first_used").defaulted(),
      field<&access::Guest::last_used>("last_used").defaulted(),
  };
};

// Every member may be missing; the switches then read as on.
template <>
struct Record<access::Store> {
  static constexpr std::string_view name = "Store";
  static constexpr FieldInfo fields[] = {
      field<&access::Store::users>("users").defaulted(),
      field<&access::Store::keys>("keys").defaulted(),
      field<&access::Store::guests>("guests").defaulted(),
      field<&access::Store::trust_local>("trust_local").defaulted(),
      field<&access::Store::remote>("remote").defaulted(),
      field<&access::Store::web_console>("web_console").defaulted(),
  };
};

}  // namespace qv::json

namespace qv::access {

// Expiry is tested first and ends a guest however recently it was used; now equal to expires is
// already too late. Before that, a guest without a last use is Fresh, however long it has waited.
GuestState guest_state(const Guest& guest, Secs now) {
  if (now >= guest.expires) return GuestState::Spent;
  if (!guest.last_used) return GuestState::Fresh;
  // A clock set back behind the last use counts as no idle time, instead of a difference below
  // zero.
  const Secs idle = now > *guest.last_used ? now - *guest.last_used : 0;
  // The limit itself still counts as in use; one second more makes the guest Spent.
  return idle <= guest_idle_limit ? GuestState::InUse : GuestState::Spent;
}

const char* guest_state_name(GuestState state) {
  switch (state) {
    case GuestState::Fresh:
      return "Fresh";
    case GuestState::InUse:
      return "InUse";
    case GuestState::Spent:
      return "Spent";
  }
  // A value outside the enum reads as the state that admits nobody.
  return "Spent";
}

// Copies the fields one by one and leaves the hash out, so a list handed to a caller never carries
// it. The braces fill UserInfo by position, so the order must follow its members.
std::vector<UserInfo> user_infos(const std::vector<User>& users) {
  std::vector<UserInfo> out;
  out.reserve(users.size());
  for (const auto& u : users) out.push_back({u.name, u.role, u.created});
  return out;
}

std::vector<KeyInfo> key_infos(const std::vector<Key>& keys) {
  std::vector<KeyInfo> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.push_back({k.id, k.name, k.role, k.created, k.last_used});
  return out;
}

// Every guest is judged at the same now, so one list can't mix two moments.
std::vector<GuestInfo> guest_infos(const std::vector<Guest>& guests, Secs now) {
  std::vector<GuestInfo> out;
  out.reserve(guests.size());
  for (const auto& g : guests)
    out.push_back({g.id, g.name, g.created, g.expires, guest_state(g, now)});
  return out;
}

// The decoder's error is flattened to its text here, so callers need no JSON types.
std::expected<Store, std::string> read_store(std::string_view text) {
  auto store = json::from_text<Store>(text);
  if (!store) return std::unexpected(store.error().text());
  return std::move(*store);
}

std::string store_text(const Store& store) {
  // Nothing in a store can fail to write (no floats, no paths); should it ever, the text is
  // empty and the save refuses it rather than write an empty store over the accounts.
  auto text = json::to_pretty_text(store);
  return text ? std::move(*text) : std::string();
}

}  // namespace qv::access

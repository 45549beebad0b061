// access.json: the exact writer, the strict reader with its error texts, the array forms, and the
// guest state rule.

#include "qv/access/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::access {
namespace {

using ::testing::HasSubstr;

// What a store with default members is written as: empty arrays stay on one line, the three
// switches default to true, and no newline follows the closing brace. A new member of the file has
// to be added here and in kFullStoreText.
constexpr std::string_view kEmptyStoreText = R"({
  "users": [],
  "keys": [],
  "guests": [],
  "trust_local": true,
  "remote": true,
  "web_console": true
})";

// Builds the store that kFullStoreText spells out; the two must be changed together. Between them
// the records cover a name with quotes to escape, the three roles, and optional times both unset
// and set. The remote switch keeps its default of true while the other two are turned off, so a
// mix-up between switches would show.
Store full_store() {
  Store s;
  s.users.push_back({"Ann", Role::Admin, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", 100});
  s.users.push_back({"Bo \"B\"", Role::Viewer, "$argon2i$x", 101});
  s.keys.push_back({"AbCd-_12", "panel", Role::Operator, std::string(64, 'a'), 200, {}});
  s.keys.push_back({"ZZZZZZZZ", "cron", Role::Viewer, std::string(64, 'b'), 201, 4000});
  s.guests.push_back({"gggggggg", "visitor", std::string(64, 'c'), 300, 3900, {}, {}});
  s.guests.push_back({"hhhhhhhh", "caller", std::string(64, 'd'), 301, 3901, 310, 320});
  s.trust_local = false;
  s.web_console = false;
  return s;
}

// Fixes the member order, the two-space indent and the spelling of each value. Unset times appear
// as null instead of being left out, and the quotes in Bo's name are escaped with a backslash.
constexpr std::string_view kFullStoreText = R"({
  "users": [
    {
      "name": "Ann",
      "role": "Admin",
      "hash": "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA",
      "created": 100
    },
    {
      "name": "Bo \"B\"",
      "role": "Viewer",
      "hash": "$argon2i$x",
      "created": 101
    }
  ],
  "keys": [
    {
      "id": "AbCd-_12",
      "name": "panel",
      "role": "Operator",
      "hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "created": 200,
      "last_used": null
    },
    {
      "id": "ZZZZZZZZ",
      "name": "cron",
      "role": "Viewer",
      "hash": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
      "created": 201,
      "last_used": 4000
    }
  ],
  "guests": [
    {
      "id": "gggggggg",
      "name": "visitor",
      "hash": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
      "created": 300,
      "expires": 3900,
      "first_used": null,
      "last_used": null
    },
    {
      "id": "hhhhhhhh",
      "name": "caller",
      "hash": "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
      "created": 301,
      "expires": 3901,
      "first_used": 310,
      "last_used": 320
    }
  ],
  "trust_local": false,
  "remote": true,
  "web_console": false
})";

// Reads text that is expected to be valid. The error is streamed only when the check fails, so it
// is not touched on a good result. A failure does not end the test: the caller goes on with an
// empty store, so later checks may fail as a consequence of the first.
Store read_ok(std::string_view text) {
  auto s = read_store(text);
  EXPECT_TRUE(s.has_value()) << text << "\n" << s.error();
  return s.value_or(Store{});
}

TEST(AccessFile, EmptyObjectIsAnOpenEmptyStoreAndWritesBackExactly) {
  const Store s = read_ok("{}");
  EXPECT_TRUE(s.users.empty() && s.keys.empty() && s.guests.empty());
  EXPECT_TRUE(s.trust_local && s.remote && s.web_console);
  EXPECT_EQ(store_text(s), kEmptyStoreText);
  EXPECT_EQ(store_text(read_ok(kEmptyStoreText)), kEmptyStoreText);
  // Trailing blank lines are not trailing characters.
  EXPECT_EQ(read_ok("{}\n\n \t\r\n"), s);
}

// Writer and reader are each compared with the same fixed text instead of with each other. A plain
// round trip would still pass if both had the same mistake, such as two swapped members.
TEST(AccessFile, EveryRecordIsWrittenInOrderAndReadsBackEqual) {
  const Store s = full_store();
  EXPECT_EQ(store_text(s), kFullStoreText);
  EXPECT_EQ(read_ok(kFullStoreText), s);
}

TEST(AccessFile, MissingUseTimesReadAsNeverUsedAndAreWrittenAsNull) {
  const Store s = read_ok(R"({"keys": [{"id": "k", "name": "n", "role": "Viewer",
      "hash": "h", "created": 1}], "guests": [{"id": "g", "name": "n", "hash": "h",
      "created": 1, "expires": 2}]})");
  ASSERT_EQ(s.keys.size(), 1u);
  ASSERT_EQ(s.guests.size(), 1u);
  EXPECT_FALSE(s.keys[0].last_used);
  EXPECT_FALSE(s.guests[0].first_used || s.guests[0].last_used);
  const std::string text = store_text(s);
  // The match includes the line break after null and no comma, so it also proves that last_used
  // closes the record.
  EXPECT_THAT(text, HasSubstr("\"created\": 1,\n      \"last_used\": null\n"));
  EXPECT_THAT(text, HasSubstr("\"first_used\": null,\n      \"last_used\": null\n"));
}

TEST(AccessFile, UnreadableFilesNameTheirFault) {
  const std::string user = R"({"name": "a", "role": "Admin", "hash": "h", "created": 1})";
  // Each row pairs a text with a part of the message it must give; the position is mostly left out
  // of the match. For numbers, the form counts as well as the value: 1e3 is refused as floating
  // point although it equals 1000, and 18446744073709551616 is 2^64, one more than a u64 holds.
  // Null stands for an unset time elsewhere but is refused for lists and switches.
  struct Case {
    std::string text;
    std::string fault;
  } cases[] = {
      {R"({"users": [{"name": "a", "role": "admin", "hash": "h", "created": 1}]})",
       "unknown variant `admin`, expected one of `Viewer`, `Operator`, `Admin`"},
      {R"({"users": [{"name": "a", "role": "Admin", "hash": "h", "created": -1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"users": [{"name": "a", "role": "Admin", "hash": "h", "created": 1.5}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"users": [{"name": "a", "role": "Admin", "hash": "h", "created": 1e3}]})",
       "invalid type: floating point"},
      {R"({"users": [{"name": "a", "role": "Admin", "hash": "h", "created": 18446744073709551616}]})",
       "expected u64"},
      {"{\"users\": [], \"users\": []}", "duplicate field `users`"},
      {"{\"users\": [" + user + "]} x", "trailing characters at line 1 column"},
      {R"({"users": [{"name": "a", "role": "Admin", "created": 1}]})", "missing field `hash`"},
      {R"({"guests": [{"id": "g", "name": "n", "hash": "h", "created": 1}]})",
       "missing field `expires`"},
      {R"({"users": null})", "invalid type: null, expected a sequence"},
      {R"({"remote": null})", "invalid type: null, expected a boolean"},
      {R"({"remote": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"users": [5]})", "invalid type: integer `5`, expected struct User"},
      {R"({"keys": ["k"]})", "expected struct Key"},
      {R"({"guests": [true]})", "expected struct Guest"},
      {"7", "invalid type: integer `7`, expected struct Store"},
      {R"({"users": [["a", "Admin", "h"]]})",
       "invalid length 3, expected struct User with 4 elements"},
      {R"({"keys": [["k", "n", "Viewer", "h"]]})",
       "invalid length 4, expected struct Key with 6 elements"},
      {R"({"guests": [["g", "n", "h", 1]]})",
       "invalid length 4, expected struct Guest with 7 elements"},
      {"{\"users\": [", "EOF while parsing"},
      {"not json", "expected"},
  };
  for (const auto& c : cases) {
    auto r = read_store(c.text);
    // A result that holds a store has no error to read, so the row is reported and skipped before
    // r.error() is reached; the remaining rows still run.
    if (r) {
      ADD_FAILURE() << c.text << " read as a store";
      continue;
    }
    EXPECT_THAT(r.error(), HasSubstr(c.fault)) << c.text;
  }
}

// In array form the position decides the member. The outer array holds users, keys, guests,
// trust_local, remote and web_console in that order, and elements missing at the end take their
// defaults. Here the array stops after trust_local, so remote and web_console stay true. Object
// and array records may be mixed in one list, as Ann and Bo show.
TEST(AccessFile, ArrayFormsReadWithTheirDefaults) {
  const Store s = read_ok(R"([
    [["Ann", "Admin", "h", 5], {"name": "Bo", "role": "Viewer", "hash": "i", "created": 6}],
    [["kid", "panel", "Operator", "d", 7], ["kid2", "cron", "Admin", "e", 8, 9]],
    [["gid", "visitor", "f", 10, 20], ["gid2", "caller", "g", 11, 21, 12, 13]],
    false])");
  ASSERT_EQ(s.users.size(), 2u);
  EXPECT_EQ(s.users[0], (User{"Ann", Role::Admin, "h", 5}));
  EXPECT_EQ(s.users[1].name, "Bo");
  ASSERT_EQ(s.keys.size(), 2u);
  // Five elements are enough for a key because only last_used may be missing. The four-element key
  // in the fault table above lacks created, which has no default, and is refused.
  EXPECT_EQ(s.keys[0], (Key{"kid", "panel", Role::Operator, "d", 7, {}}));
  EXPECT_EQ(s.keys[1].last_used, 9u);
  ASSERT_EQ(s.guests.size(), 2u);
  EXPECT_EQ(s.guests[0], (Guest{"gid", "visitor", "f", 10, 20, {}, {}}));
  // Seven different values in a row show up a swapped pair: 12 must land in first_used and 13 in
  // last_used.
  EXPECT_EQ(s.guests[1], (Guest{"gid2", "caller", "g", 11, 21, 12, 13}));
  EXPECT_FALSE(s.trust_local);
  EXPECT_TRUE(s.remote && s.web_console);
  // The bare array is the empty store; the array form is never written.
  EXPECT_EQ(store_text(read_ok("[]")), kEmptyStoreText);
  // A role may also be an object holding only its name with null.
  EXPECT_EQ(read_ok(R"({"users": [["a", {"Operator": null}, "h", 1]]})").users[0].role,
            Role::Operator);
}

// Unknown members are skipped with whatever is nested in them, and the known ones after them are
// still read. They are not kept for writing, so the next save of such a file removes them.
TEST(AccessFile, UnknownMembersAreDroppedAtEveryLevel) {
  const Store s = read_ok(R"({"version": {"deep": [1, {"x": [[[null]]]}, "s"]},
      "users": [{"name": "a", "colour": [1, 2], "role": "Admin", "hash": "h", "created": 1,
                 "note": {"n": {"m": true}}}],
      "remote": false})");
  ASSERT_EQ(s.users.size(), 1u);
  EXPECT_FALSE(s.remote);
  const std::string text = store_text(s);
  for (const char* gone : {"version", "deep", "colour", "note"})
    EXPECT_THAT(text, ::testing::Not(HasSubstr(gone))) << gone;
}

// Store rules (unique names, an admin) are not the reader's: a file breaking them reads as it is.
TEST(AccessFile, RecordsThatBreakStoreRulesStillRead) {
  // Two users whose names differ only in case, no admin among them, and a key with an empty name.
  // The account operations refuse such records, but refusing them in the reader would turn a
  // readable file into a lock-down at load.
  const Store s = read_ok(R"({"users": [
      {"name": "ann", "role": "Viewer", "hash": "", "created": 1},
      {"name": "ANN", "role": "Viewer", "hash": "", "created": 2}],
    "keys": [{"id": "k", "name": "", "role": "Viewer", "hash": "h", "created": 1}]})");
  EXPECT_EQ(s.users.size(), 2u);
  EXPECT_EQ(s.keys.size(), 1u);
}

// A guest that was never used is Fresh until it expires, and one that was used is InUse while it
// has been idle for at most 1800 s. Expiry wins over both and counts from the very second: with
// expires at 5000, a guest is Spent at 5000 but not at 4999. A last use later than now, as after
// the clock was set back, counts as not idle instead of as a huge gap.
TEST(GuestStates, FollowExpiryAndTheIdleLimit) {
  struct Case {
    std::optional<Secs> last_used;
    Secs now;
    GuestState want;
  } cases[] = {
      {{}, 1000, GuestState::Fresh},   {{}, 5000, GuestState::Spent},  // expired, never used
      {{}, 4999, GuestState::Fresh},                                   // one second before expiry
      {1000, 2800, GuestState::InUse},                                 // 1800 s idle
      {1000, 2801, GuestState::Spent},                                 // 1801 s idle
      {3000, 2000, GuestState::InUse},                                 // last use in the future
      {4990, 5000, GuestState::Spent},                                 // in use, but expired
  };
  for (const auto& c : cases) {
    // Every row shares expiry 5000 and sets first_used and last_used together, so a row describes
    // either an unused guest or one in use, not a mixture.
    Guest g{"g", "n", "h", 0, 5000, c.last_used, c.last_used};
    EXPECT_EQ(guest_state(g, c.now), c.want)
        << "last_used " << c.last_used.value_or(0) << " now " << c.now << ": got "
        << guest_state_name(guest_state(g, c.now));
  }
}

}  // namespace
}  // namespace qv::access

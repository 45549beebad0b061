// The release index the update check downloads: reading it whole or as it arrives, and its
// refusals.

#include "qv/records/release.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace qv::records {
namespace {

// Runs JSON release lists through read_index and checks either the records that come out or the
// exact refusal message. The same reader is fed from a string and from a ByteStream callback that
// hands over a few bytes per call, and both must give equal indexes. This helper records a failed
// expectation when the text is refused, then returns an empty Index so the test goes on; callers
// that index into releases therefore assert the size first.
Index ok(std::string_view text) {
  auto r = read_index(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << r.error().text();
  return r.value_or(Index{});
}

TEST(ReleaseIndex, ReadsReleasesWithTheirDefaults) {
  EXPECT_TRUE(ok(R"({"releases": []})").releases.empty());
  const Index one = ok(R"({"releases": [{"version": "1.2.0", "date": 0}]})");
  ASSERT_EQ(one.releases.size(), 1u);
  EXPECT_EQ(one.releases[0], (Release{"1.2.0", 0, std::nullopt, "", {}}));

  // Unknown keys are skipped whatever they hold, even the nested url object. A record may also be
  // an array in the order version, date, patch_of, notes, files; ["1.2.0", 5] stops after the two
  // required values and the rest take their defaults. The first date is the largest u64, and kind
  // keeps its letter case.
  const Index full = ok(R"({"generated": "today", "releases": [
      {"version": "1.2.1", "date": 18446744073709551615, "patch_of": "1.2.0", "notes": "Fixes",
       "files": [{"kind": "windows", "name": "setup.exe", "size": 12345},
                 {"kind": "Windows", "url": {"a": [1, 2]}}]},
      {"version": "1.3.0", "date": 5, "patch_of": null},
      ["1.2.0", 5],
      ["1.4.0", 6, null, "n", [["linux"]]]]})");
  ASSERT_EQ(full.releases.size(), 4u);
  EXPECT_EQ(full.releases[0].patch_of, "1.2.0");
  EXPECT_EQ(full.releases[0].date, 18446744073709551615ull);
  EXPECT_EQ(full.releases[0].files, (std::vector<ReleaseFile>{{"windows"}, {"Windows"}}));
  EXPECT_FALSE(full.releases[1].patch_of);
  EXPECT_EQ(full.releases[2], (Release{"1.2.0", 5, std::nullopt, "", {}}));
  EXPECT_EQ(full.releases[3].files, (std::vector<ReleaseFile>{{"linux"}}));
  // The outer array is the Index itself in positional form, and its single element is the empty
  // release list.
  EXPECT_EQ(ok(R"([[]])").releases.size(), 0u);
}

TEST(ReleaseIndex, AnyFaultFailsTheWholeDocument) {
  // Keys are case-sensitive, so "Version" counts as unknown and version is then missing. A null
  // passes for patch_of but not for notes or files. The date 18446744073709551616 is one above the
  // u64 range, so it is reported as a floating point number.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"{}", "missing field `releases`"},
      {R"({"releases": null})", "invalid type: null, expected a sequence"},
      {R"({"releases": [{"Version": "1.2.0", "date": 0}]})", "missing field `version`"},
      {R"({"releases": [{"version": "1.2.0"}]})", "missing field `date`"},
      {R"({"releases": [{"version": "1", "date": 0, "notes": null}]})",
       "invalid type: null, expected a string"},
      {R"({"releases": [{"version": "1", "date": -1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"releases": [{"version": "1", "date": 1.5}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"releases": [{"version": "1", "date": 18446744073709551616}]})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"releases": [{"version": "1", "date": 0, "files": null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"releases": [{"version": "1", "date": 0, "files": [{"size": 1}]}]})",
       "missing field `kind`"},
      {R"({"releases": [{"version": "1", "date": 0, "date": 1}]})", "duplicate field `date`"},
      {R"({"releases": [["1.2.0"]]})", "invalid length 1, expected struct Release with 5 elements"},
      {R"({"releases": [["1", 0, null, "", [], 1]]})", "trailing characters"},
      {R"({"releases": [["1", 0,]]})", "trailing comma"},
      {R"([])", "invalid length 0, expected struct Index with 1 element"},
      {R"({"releases": [[]]})", "invalid length 0, expected struct Release with 5 elements"},
      {R"({"releases": [{"version": "1", "date": 0, "files": [[]]}]})",
       "invalid length 0, expected struct ReleaseFile with 1 element"},
      {R"({"releases": []} {"releases": []})", "trailing characters"},
      {R"("releases")", "invalid type: string \"releases\", expected struct Index"},
  };
  for (const auto& c : cases) {
    auto r = read_index(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(ReleaseIndex, AStreamedBodyReadsLikeTheWholeText) {
  const std::string body =
      R"({"releases": [{"version": "1.2.0", "date": 7, "files": [{"kind": "windows"}]}]})";
  std::size_t at = 0;
  json::ByteStream stream = [&](char* buf,
                                std::size_t cap) -> std::expected<std::size_t, std::string> {
    // Copying is bounded by the caller's buffer, by 5 bytes and by what is left, so keys and
    // numbers get split between calls. Once at reaches body.size() the callback returns 0, its
    // only sign of the end.
    const std::size_t n = std::min<std::size_t>({cap, 5, body.size() - at});  // small pieces
    std::memcpy(buf, body.data() + at, n);
    at += n;
    return n;
  };
  auto r = read_index(stream);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, ok(body));

  // A transport error on the first read has to come out as a refusal, not as an empty index.
  json::ByteStream failing = [](char*, std::size_t) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("connection reset"));
  };
  EXPECT_FALSE(read_index(failing).has_value());
}

}  // namespace
}  // namespace qv::records

// The HTTP routes' request records over a real server on loopback: the sign-in and add-input
// bodies in their object and array forms with the readers' refusal texts, the query and path
// numbers with a plus sign, the body limit's text, and work that faults on its own answered with
// its task's text while the server goes on serving.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qv/net/client.hpp"
#include "support/served.hpp"

namespace qv::api {
namespace {

using nj = nlohmann::json;

// Holds the part of a reply the tests compare. The default status 0 is no HTTP status, so a
// request that never got an answer can't match an expected one.
struct Answer {
  long status = 0;
  std::string body;
};

// A non-void helper can't use ASSERT, so a failed fetch is recorded as a non-fatal failure and
// returned as an empty Answer. The caller then runs on with status 0.
Answer post(const test::ServedHttp& s, const std::string& path, const std::string& body,
            const std::string& type = "application/json") {
  net::ClientRequest r;
  r.method = "POST";
  r.url = s.url(path);
  r.content_type = type;
  r.body = body;
  auto a = net::fetch(r);
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
  return a ? Answer{a->status, a->body} : Answer{};
}

// Sets no method and so relies on ClientRequest's default. A failed fetch is handled as in post().
Answer get(const test::ServedHttp& s, const std::string& path) {
  net::ClientRequest r;
  r.url = s.url(path);
  auto a = net::fetch(r);
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
  return a ? Answer{a->status, a->body} : Answer{};
}

// The two prefixes go with two statuses: text that isn't valid JSON for the reader gets this one
// and 400, while well-formed JSON of the wrong shape gets the next one and 422.
const std::string parse = "Failed to parse the request body as JSON: ";
const std::string misfit = "Failed to deserialize the JSON body into the target type: ";

TEST(HttpRecords, SignInBodiesInBothFormsAndTheirRefusals) {
  test::ServedHttp s;
  ASSERT_TRUE(s.store.add_user("Boss", Role::Admin, "a long password").has_value());
  ASSERT_TRUE(s.store.add_user("Ana", Role::Operator, "another long password").has_value());
  struct Case {
    std::string body;
    long status;
    std::string text;  // the whole plain-text answer; empty: a JSON answer, checked by `user`
    // A row with an empty text must set this: the check falls back to "" when the reply has no
    // user, so a row with both empty would match an error reply too.
    std::string user = {};
  };
  // Unknown members are skipped whatever they hold, and names are case-sensitive, so "User" leaves
  // `user` missing. With both fields absent the first one is named. Faults inside an object carry
  // the field name, those inside an array the index, as in "[1]: ". The last row is a syntax
  // fault, not a length one: reading stops after two elements, and in ["Ana","p","extra"] the
  // second comma is character 11.
  const std::vector<Case> cases = {
      {R"({"user":"Ana","password":"another long password"})", 200, "", "Ana"},
      {R"(["Ana","another long password"])", 200, "", "Ana"},
      {R"( {"x":{"deep":[1,2]},"user":"Ana","flag":true,"password":"another long password"} )", 200,
       "", "Ana"},
      {R"({"user":"Ana"})", 422, misfit + "missing field `password`"},
      {R"({})", 422, misfit + "missing field `user`"},
      {R"({"user":"Ana","user":"Ana","password":"p"})", 422, misfit + "duplicate field `user`"},
      {R"({"User":"Ana","password":"p"})", 422, misfit + "missing field `user`"},
      {R"({"user":5,"password":"p"})", 422,
       misfit + "user: invalid type: integer `5`, expected a string"},
      {R"({"user":"Ana","password":null})", 422,
       misfit + "password: invalid type: null, expected a string"},
      {R"(["Ana"])", 422, misfit + "invalid length 1, expected struct Login with 2 elements"},
      {R"([])", 422, misfit + "invalid length 0, expected struct Login with 2 elements"},
      {R"(["Ana",{"a":1}])", 422, misfit + "[1]: invalid type: map, expected a string"},
      {R"("Ana")", 422, misfit + "invalid type: string \"Ana\", expected struct Login"},
      {R"(true)", 422, misfit + "invalid type: boolean `true`, expected struct Login"},
      {R"(["Ana","p","extra"])", 400, parse + "trailing characters at line 1 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto a = post(s, "/api/login", c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    // The refusals are compared whole, so a change of wording or an added newline fails here. Only
    // the user is taken from a JSON answer.
    if (c.text.empty())
      EXPECT_EQ(nj::parse(a.body).value("user", ""), c.user) << a.body;
    else
      EXPECT_EQ(a.body, c.text);
  }
  // Nothing but a JSON content type is read, and an early end is a syntax fault.
  EXPECT_EQ(post(s, "/api/login", R"(["Ana","p"])", "text/plain").status, 415);
  // Only the prefix is pinned for the empty body; the wording after it is left open.
  const auto empty = post(s, "/api/login", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_TRUE(empty.body.starts_with(parse)) << empty.body;
}

TEST(HttpRecords, AddInputBodiesAndTheBodyLimit) {
  test::ServedHttp s;
  auto a = post(s, "/api/inputs", R"(["Cam"])");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(nj::parse(a.body).contains("id")) << a.body;
  // The unknown member "note" is skipped with its nested null. This is the second accepted body,
  // which gives the count of 2 that the refusals below must leave unchanged.
  a = post(s, "/api/inputs", R"({"spec":"Cam 2","note":[1,{"x":null}]})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(s.rig->engine.lineup().inputs().size(), 2u);
  struct Case {
    std::string body;
    std::string text;
  };
  // The rows name Case explicitly because a bare braced list in a range-for has no type to deduce
  // from.
  for (const Case& c : {
           Case{R"({"spec":5})", "spec: invalid type: integer `5`, expected a string"},
           Case{R"({"spec":1.5})", "spec: invalid type: floating point `1.5`, expected a string"},
           Case{R"({"spec":"a","spec":"b"})", "duplicate field `spec`"},
           Case{R"([])", "invalid length 0, expected struct AddInput with 1 element"},
           Case{R"(7)", "invalid type: integer `7`, expected struct AddInput"},
       }) {
    SCOPED_TRACE(c.body);
    a = post(s, "/api/inputs", c.body);
    EXPECT_EQ(a.status, 422);
    EXPECT_EQ(a.body, misfit + c.text);
  }
  EXPECT_EQ(s.rig->engine.lineup().inputs().size(), 2u) << "a refused body adds nothing";
  // One byte past 2 MiB is not read at all.
  std::string big = R"({"spec":"x","pad":")";
  // Pads the body to exactly 2 MiB. The opening part is 19 characters and the closing quote and
  // brace are 2, so 2097152 - 19 - 2 = 2097131 letters go between them.
  big += std::string((2u << 20) - big.size() - 2, 'a') + "\"}";
  ASSERT_EQ(big.size(), 2u << 20);
  // The limit is inclusive: a body of exactly 2 MiB is read and adds an input, which is why the
  // count is checked before this. The failure message is cut to 200 characters.
  a = post(s, "/api/inputs", big);
  EXPECT_EQ(a.status, 200) << a.body.substr(0, 200);
  // Trailing white space is valid JSON, so only the length can be the ground for this refusal.
  a = post(s, "/api/inputs", big + " ");
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, "Failed to buffer the request body: length limit exceeded");
}

TEST(HttpRecords, NumbersWithAPlusSignAndRepeatedQueryMembers) {
  test::ServedHttp s;
  ApiContext ctx;
  OutputStatus st;
  st.id = 2;
  // Only the first address is set, which is enough for the SDP route to describe output 2.
  st.config.kind = records::output_kind::St2110{"239.1.1.1:5004", std::nullopt, std::nullopt};
  ctx.outputs = {st};
  s.rig->api->set_context(ctx);
  // The unsigned spelling gives the reference body, so "+2" is shown to reach the same output and
  // not just to succeed.
  const auto plain = get(s, "/api/outputs/2/sdp");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(get(s, "/api/outputs/+2/sdp").body, plain.body);
  struct Case {
    std::string path;
    long status;
    std::string text;
  };
  // One leading plus is accepted, but a second sign, a lone sign or a minus is not, and the text
  // quotes the path segment as sent. 4294967296 is one more than the largest unsigned 32-bit
  // number. Query texts quote the decoded value, so "+5" shows as a space and 5, giving two spaces
  // after "w:".
  for (const Case& c : {
           Case{"/api/outputs/-2/sdp", 400, "Invalid URL: Cannot parse `-2` to a `u64`"},
           Case{"/api/outputs/++2/sdp", 400, "Invalid URL: Cannot parse `++2` to a `u64`"},
           Case{"/api/outputs/+/sdp", 400, "Invalid URL: Cannot parse `+` to a `u64`"},
           Case{"/api/outputs/2/sdp?essence=video&essence=audio", 400,
                "Failed to deserialize query string: duplicate field `essence`"},
           Case{"/api/snapshot/pgm?w=1&w=2", 400,
                "Failed to deserialize query string: duplicate field `w`"},
           Case{"/api/snapshot/pgm?w=-5", 400,
                "Failed to deserialize query string: w: -5 is not an unsigned 32-bit number"},
           Case{"/api/snapshot/pgm?w=4294967296", 400,
                "Failed to deserialize query string: w: 4294967296 is not an unsigned 32-bit "
                "number"},
           // A "+" in a query is a space; the sign itself comes escaped.
           Case{"/api/snapshot/pgm?w=+5", 400,
                "Failed to deserialize query string: w:  5 is not an unsigned 32-bit number"},
       }) {
    SCOPED_TRACE(c.path);
    const auto a = get(s, c.path);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.text);
  }
  // An escaped plus sign is read as the number: the request reaches the snapshot itself, which
  // has no GPU here, rather than the query's refusal.
  const auto signed_w = get(s, "/api/snapshot/pgm?w=%2B200");
  EXPECT_EQ(signed_w.status, 404);
  // A 404 alone wouldn't tell where the request ended, so the body is checked for the query
  // reader's wording as well.
  EXPECT_EQ(signed_w.body.find("Failed to deserialize"), std::string::npos) << signed_w.body;
}

TEST(HttpRecords, WorkThatFaultsAnswersWithItsTaskAndTheServerGoesOn) {
  test::ServedHttp s;
  // The spec "panic" makes the rig's source fault while the request is being worked on. The client
  // still gets an ordinary 400 with a JSON error.
  const auto a = post(s, "/api/inputs", R"({"spec":"panic"})");
  EXPECT_EQ(a.status, 400);
  const auto error = nj::parse(a.body).value("error", "");
  // The task number between the two checked ends varies from request to request, so it is left
  // open. The message is quoted inside the text, which is why its inner quotes carry backslashes.
  EXPECT_TRUE(error.starts_with("task ")) << error;
  EXPECT_TRUE(error.ends_with(R"( panicked with message "the source \"fell\" over")")) << error;
  // The task numbers count up, and the next request is served.
  const auto b = post(s, "/api/inputs", R"({"spec":"panic"})");
  const auto again = nj::parse(b.body).value("error", "");
  EXPECT_NE(again, error);
  // The same route must take a good spec after two faults, and a plain read must still be
  // answered.
  EXPECT_EQ(post(s, "/api/inputs", R"({"spec":"Cam"})").status, 200);
  EXPECT_EQ(get(s, "/api/state").status, 200);
}

}  // namespace
}  // namespace qv::api

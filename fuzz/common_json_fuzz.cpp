// Any bytes through both readers: no crash, and whatever reads is written → read → written to the
// same bytes (pretty and compact), and the two readers agree when both accept a text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qv/test_support/json_records.hpp"

namespace {

using namespace qv;
using namespace qv::json_test;

// Aborting is what makes the fuzzer keep the input as a crash. The explicit length is needed
// because a string_view need not end in a NUL.
[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string write_value(const json::Value& v, bool pretty) {
  json::Writer w(pretty);
  w.value(v);
  return w.take();
}

// Text that does not parse is a valid outcome and ends the check. The first write may differ from
// the input, in spacing for instance, so the comparison is between the first and second writes in
// the same mode.
void check_value(std::string_view text) {
  auto v = json::value_from_text(text);
  if (!v) return;
  for (bool pretty : {true, false}) {
    std::string once = write_value(*v, pretty);
    auto back = json::value_from_text(once);
    if (!back) fail("written value does not read back", back.error().text());
    if (write_value(*back, pretty) != once) fail("value rewrite differs", once);
  }
}

// Returns the pretty text as the record's canonical form, which check_record uses to compare
// records from the two readers. Both written forms go back through both readers, four routes in
// total, and each result is compared as pretty text, even when it was read from the compact form.
template <class T>
std::string idempotent(const T& record) {
  auto pretty = json::to_pretty_text(record);
  if (!pretty) fail("a record that read cannot be written", pretty.error());
  auto compact = json::to_compact_text(record);
  if (!compact) fail("compact write failed", compact.error());
  for (const std::string* text : {&*pretty, &*compact}) {
    auto again = json::from_text<T>(*text);
    if (!again) fail("written record does not read back", again.error().text());
    if (*json::to_pretty_text(*again) != *pretty) fail("record rewrite differs", *pretty);
    auto tree = json::value_from_text(*text);
    if (!tree) fail("written record does not parse", tree.error().text());
    auto by_tree = json::from_value<T>(*tree);
    if (!by_tree) fail("written record does not read from its tree", by_tree.error().text());
    if (*json::to_pretty_text(*by_tree) != *pretty) fail("tree rewrite differs", *pretty);
  }
  return *pretty;
}

// Runs the text reader and the tree reader on the same input. One accepting what the other refuses
// is allowed; the results must match only when both accept. A null tree means the text did not
// parse as a value, which leaves just the text reader to check.
template <class T>
void check_record(std::string_view text, const json::Value* tree) {
  auto by_text = json::from_text<T>(text);
  // The empty string is a placeholder for a refused text and is never compared, since the last
  // test requires by_text.
  std::string a = by_text ? idempotent(*by_text) : std::string();
  if (!tree) return;
  auto by_tree = json::from_value<T>(*tree);
  if (!by_tree) return;
  std::string b = idempotent(*by_tree);
  if (by_text && a != b) fail("the readers disagree", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_value(text);
  // Parsed once and shared by the record checks below; t points into tree, so tree must outlive
  // them.
  auto tree = json::value_from_text(text);
  const json::Value* t = tree ? &*tree : nullptr;
  // Each type gets the same bytes, so one input can exercise several readers; most refusals just
  // return.
  check_record<SwitcherState>(text, t);
  check_record<std::vector<OutputConfig>>(text, t);
  check_record<std::vector<Binding>>(text, t);
  check_record<SavedDelay>(text, t);
  check_record<Transition>(text, t);
  return 0;
}

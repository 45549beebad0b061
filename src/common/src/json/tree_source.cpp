// Reading from a parsed Value: members come in byte order of their names, a repeated name has
// already kept its last value, and errors carry no position.

#include <fmt/format.h>

#include "json/access.hpp"
#include "qv/common/json/native.hpp"

namespace qv::json {

namespace {

using detail::custom;
using detail::Number;
using nlohmann::json;

// Words a value for type errors in the same terms the text reader uses, such as "sequence" and
// "map". Kinds that JSON text cannot produce fall to the default.
std::string describe(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return j.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", j.get<std::uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", j.get<std::int64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", format_f64(j.get<double>()));
    case json::value_t::string:
      return detail::describe_string(j.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "null";
  }
}

Status type_error(const json& j, std::string_view expected) {
  return std::unexpected(detail::invalid_type(describe(j), expected));
}

// len is the full length of the container, not the number left over: three elements where two were
// taken gives "invalid length 3".
Status fewer_elements(std::size_t len, std::string_view what) {
  return std::unexpected(
      custom(fmt::format("invalid length {}, expected fewer elements in {}", len, what)));
}

// cur_ points at the value to be read next, and each reader looks at it without consuming
// anything. Seq and Map move cur_ to a child before the visitor reads it, and the container
// readers set it back afterwards. Nodes are borrowed, so the tree must stay alive and unchanged
// during a read.
class TreeSource final : public Source {
 public:
  explicit TreeSource(const json& root) : cur_(&root) {}

  Status read_bool(bool& out) override {
    if (!cur_->is_boolean()) return type_error(*cur_, "a boolean");
    out = cur_->get<bool>();
    return {};
  }

  Status read_unsigned(std::uint64_t max, std::string_view type, std::uint64_t& out) override {
    Number n;
    // number() fails for anything that is not numeric, which becomes a type error; range checks
    // are left to the visitor, as in the text reader.
    if (!number(n)) return type_error(*cur_, type);
    return detail::visit_number_unsigned(n, max, type, out);
  }

  Status read_signed(std::int64_t min, std::int64_t max, std::string_view type,
                     std::int64_t& out) override {
    Number n;
    if (!number(n)) return type_error(*cur_, type);
    return detail::visit_number_signed(n, min, max, type, out);
  }

  Status read_float(bool single, double& out) override {
    Number n;
    if (!number(n)) return type_error(*cur_, single ? "f32" : "f64");
    return detail::visit_number_float(n, single, out);
  }

  Status read_string(std::string_view expected, std::string& out) override {
    if (!cur_->is_string()) return type_error(*cur_, expected);
    out = cur_->get_ref<const std::string&>();
    return {};
  }

  // Null means absent. cur_ stays where it is, so a following read sees the same value.
  std::expected<bool, JsonError> read_present() override { return !cur_->is_null(); }

  Status read_seq(const SeqSpec& spec, void* ctx) override {
    if (!cur_->is_array()) return type_error(*cur_, spec.expected);
    // Saved because Seq::next() moves cur_ to the elements. It is restored before the status is
    // examined, so that failure and success leave the cursor alike.
    const json* array = cur_;
    Seq seq(*this, *array);
    Status st = detail::visit_seq(*this, seq, spec, ctx);
    cur_ = array;
    if (!st) return st;
    // The visitor may stop before the end without an error; elements left over are refused here,
    // the counterpart of end_seq() for text.
    if (seq.remaining() != 0) return fewer_elements(array->size(), "array");
    return {};
  }

  // Takes an array or an object, as the text reader does, and puts cur_ back on the record itself
  // in both cases.
  Status read_record(const RecordTable& table, void* out) override {
    const json* v = cur_;
    if (v->is_array()) {
      Seq seq(*this, *v);
      Status st = detail::visit_record_seq(*this, seq, table, out);
      cur_ = v;
      if (!st) return st;
      if (seq.remaining() != 0) return fewer_elements(v->size(), "array");
      return {};
    }
    if (v->is_object()) {
      Map map(*this, *v);
      Status st = detail::visit_record_map(*this, map, table, out);
      cur_ = v;
      if (!st) return st;
      // Guards the walk itself: every member is visited.
      if (map.remaining() != 0) return fewer_elements(v->size(), "map");
      return {};
    }
    return type_error(*v, detail::record_expected(table));
  }

  Status read_variant(const VariantTable& table, void* out) override {
    const json* v = cur_;
    std::string_view name;
    // Stays null for the bare-string form, and so tells `"A"` apart from `{"A":null}` in the cases
    // below.
    const json* data = nullptr;
    if (v->is_object()) {
      // An empty object is refused as well, which makes the use of begin() below valid.
      if (v->size() != 1)
        return std::unexpected(custom("invalid value: map, expected map with a single key"));
      auto it = v->begin();
      name = it.key();
      data = &it.value();
    } else if (v->is_string()) {
      name = v->get_ref<const std::string&>();
    } else {
      return type_error(*v, "string or map");
    }
    auto found = detail::find_variant(table, name);
    if (!found) return std::unexpected(std::move(found.error()));
    const VariantInfo& var = **found;
    Status st;
    switch (var.kind) {
      case VariantKind::Unit:
        // Null data counts as no data, so both spellings of a unit variant end the same way.
        if (data && !data->is_null()) return type_error(*data, "unit");
        var.set_unit(out);
        break;
      case VariantKind::Newtype:
        if (!data) return std::unexpected(detail::invalid_type("unit variant", "newtype variant"));
        cur_ = data;
        st = var.read_newtype(*this, out);
        break;
      case VariantKind::Struct:
        if (!data) return std::unexpected(detail::invalid_type("unit variant", "struct variant"));
        // read_record() would take an array too, so the object form is enforced before it is
        // called.
        if (!data->is_object()) return type_error(*data, "struct variant");
        cur_ = data;
        st = read_record(*var.fields, var.emplace(out));
        break;
    }
    // The early returns above leave before cur_ is changed, so this is the one place that has to
    // restore it.
    cur_ = v;
    return st;
  }

  Status read_value(Value& out) override {
    // Copies the whole subtree, so the result does not depend on the tree being read.
    out.native() = *cur_;
    return {};
  }

  JsonError error(std::string message) override { return custom(std::move(message)); }

 private:
  class Seq final : public detail::SeqAccess {
   public:
    Seq(TreeSource& src, const json& array) : src_(src), it_(array.begin()), end_(array.end()) {}
    std::expected<bool, JsonError> next() override {
      if (it_ == end_) return false;
      // The element is selected before the iterator moves on, so remaining() counts just those not
      // yet handed out.
      src_.cur_ = &*it_;
      ++it_;
      return true;
    }
    std::size_t remaining() const { return static_cast<std::size_t>(std::distance(it_, end_)); }

   private:
    TreeSource& src_;
    json::const_iterator it_, end_;
  };

  class Map final : public detail::MapAccess {
   public:
    Map(TreeSource& src, const json& object) : src_(src), it_(object.begin()), end_(object.end()) {}
    std::expected<bool, JsonError> next_key(std::string_view& key) override {
      if (it_ == end_) return false;
      // The view refers to the name stored in the tree, so it remains valid as long as the tree
      // does, unlike the key from the text reader.
      key = it_.key();
      pending_ = &it_.value();
      ++it_;
      return true;
    }
    Status value() override {
      // pending_ is set by next_key() and cleared by value() or skip(), so a second value() call
      // for the same key fails here.
      if (!pending_) return std::unexpected(custom("value is missing"));
      src_.cur_ = pending_;
      pending_ = nullptr;
      return {};
    }
    // Nothing has to be walked over, because the iterator already stands on the next member.
    Status skip() override {
      pending_ = nullptr;
      return {};
    }
    std::size_t remaining() const { return static_cast<std::size_t>(std::distance(it_, end_)); }

   private:
    TreeSource& src_;
    json::const_iterator it_, end_;
    const json* pending_ = nullptr;
  };

  // Brings the three numeric types of the tree to the same Number the text parser produces, so
  // both sources share the visitors. A 5 stored as signed comes out as Unsigned, and -5 stays
  // Signed.
  bool number(Number& n) const {
    switch (cur_->type()) {
      case json::value_t::number_unsigned:
        n = Number{Number::Kind::Unsigned, cur_->get<std::uint64_t>(), 0, 0};
        return true;
      case json::value_t::number_integer: {
        auto i = cur_->get<std::int64_t>();
        // Code that builds a tree may store a non-negative integer as signed.
        if (i >= 0)
          n = Number{Number::Kind::Unsigned, static_cast<std::uint64_t>(i), 0, 0};
        else
          n = Number{Number::Kind::Signed, 0, i, 0};
        return true;
      }
      case json::value_t::number_float:
        n = Number{Number::Kind::Float, 0, 0, cur_->get<double>()};
        return true;
      default:
        return false;
    }
  }

  const json* cur_;
};

}  // namespace

namespace detail {

// Errors are returned as they come, with no position to add, and a single root leaves no trailing
// input to check.
Status read_tree(const Value& value, ReadFn read, void* out) {
  TreeSource src(value.native());
  return read(src, out);
}

}  // namespace detail

}  // namespace qv::json

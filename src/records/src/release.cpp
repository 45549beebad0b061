/*
 * Reads a release index from text in memory or from a byte stream, and holds the JSON tables for
 * the index, its releases and their files. Both overloads parse into the same Index type and
 * report failure as a JsonError in the returned value, so test the result before using it.
 */
#include "qv/records/release.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::records {

std::expected<Index, json::JsonError> read_index(std::string_view body) {
  return json::from_text<Index>(body);
}

std::expected<Index, json::JsonError> read_index(const json::ByteStream& body) {
  return json::from_stream<Index>(body);
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Record<records::ReleaseFile> {
  static constexpr std::string_view name = "ReleaseFile";
  static constexpr FieldInfo fields[] = {
      field<&records::ReleaseFile::kind>("kind"),
  };
};

// Only version and date stand without the defaulted() mark; the rows for patch_of, notes and files
// carry it.
template <>
struct Record<records::Release> {
  using R = records::Release;
  static constexpr std::string_view name = "Release";
  static constexpr FieldInfo fields[] = {
      field<&R::version>("version"),
      field<&R::date>("date"),
      field<&R::patch_of>("patch_of").defaulted(),
      field<&R::notes>("notes").defaulted(),
      field<&R::files>("files").defaulted(),
  };
};

template <>
struct Record<records::Index> {
  static constexpr std::string_view name = "Index";
  static constexpr FieldInfo fields[] = {
      field<&records::Index::releases>("releases"),
  };
};

template struct TableCodec<records::ReleaseFile>;
template struct TableCodec<records::Release>;
template struct TableCodec<records::Index>;

}  // namespace qv::json

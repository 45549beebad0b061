#include "qv/records/release.hpp"

namespace qv::records {

std::expected<Index, json::JsonError> read_index(std::string_view body) {
  return json::from_text<Index>(body);
}

std::expected<Index, json::JsonError> read_index(const json::ByteStream& body) {
  return json::from_stream<Index>(body);
}

}  // namespace qv::records

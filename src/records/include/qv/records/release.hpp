#pragma once
// The release index the update check downloads: the published releases with their versions and
// file kinds. Read only; nothing writes it.
//
// Pure functions, any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/json/codec.hpp"

namespace qv::records {

struct ReleaseFile {
  std::string kind;  // the platform the file is for, compared byte for byte

  friend bool operator==(const ReleaseFile&, const ReleaseFile&) = default;
};

struct Release {
  std::string version;  // "1.2.0"
  std::uint64_t date = 0;
  std::optional<std::string> patch_of;
  std::string notes;
  std::vector<ReleaseFile> files;

  friend bool operator==(const Release&, const Release&) = default;
};

struct Index {
  std::vector<Release> releases;

  friend bool operator==(const Index&, const Index&) = default;
};

// The index from a response body given whole, or as it arrives (bounded in size).
std::expected<Index, json::JsonError> read_index(std::string_view body);
std::expected<Index, json::JsonError> read_index(const json::ByteStream& body);

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::ReleaseFile);
QV_JSON_TABLE_CODEC(records::Release);
QV_JSON_TABLE_CODEC(records::Index);
}  // namespace qv::json

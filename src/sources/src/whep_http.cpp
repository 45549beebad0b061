// libcurl stays in this file.
#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include <mutex>

#include "http_endpoint.hpp"

namespace qv::sources {
namespace {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::size_t header_line(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  auto* location = static_cast<std::string*>(out);
  if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0) {
    auto v = line.substr(9);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.pop_back();
    *location = v;
  }
  return size * n;
}

}  // namespace

std::expected<WhepAnswer, std::string> whep_post(const std::string& endpoint,
                                                 const std::optional<std::string>& token,
                                                 const std::string& offer) {
  init_curl();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("could not start the HTTP client");
  std::string body, location;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/sdp");
  std::string auth;
  if (token) {
    auth = "Authorization: Bearer " + *token;
    headers = curl_slist_append(headers, auth.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, offer.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(offer.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &location);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const auto rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  std::string base = effective ? effective : endpoint;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::unexpected(fmt::format("WHEP: {}", curl_easy_strerror(rc)));
  if (status != 201 && status != 200)
    return std::unexpected(fmt::format("WHEP endpoint answered {}", status));
  WhepAnswer answer{std::move(body), {}};
  if (!location.empty()) {
    if (location.find("://") != std::string::npos) {
      answer.resource = location;
    } else if (!location.empty() && location[0] == '/') {
      const auto scheme = base.find("://");
      const auto path = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
      answer.resource = base.substr(0, path) + location;
    }
  }
  return answer;
}

void whep_delete(const std::string& resource, const std::optional<std::string>& token) {
  if (resource.empty()) return;
  init_curl();
  CURL* curl = curl_easy_init();
  if (!curl) return;
  curl_slist* headers = nullptr;
  std::string auth;
  if (token) {
    auth = "Authorization: Bearer " + *token;
    headers = curl_slist_append(headers, auth.c_str());
  }
  std::string sink;
  curl_easy_setopt(curl, CURLOPT_URL, resource.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace qv::sources

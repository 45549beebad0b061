// libcurl stays in this file.
#include "qv/net/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "ascii.hpp"

namespace qv::net {
namespace {

using detail::same_ascii_case;

// Requests may start on several threads at once, and the global setup must run once before any
// handle is made.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl has a release function for each kind of handle; these deleters let unique_ptr call the
// right one on every return path.
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* t) const { curl_free(t); }
};
using UrlText = std::unique_ptr<char, TextFree>;

// `over` records that the size cap ended the transfer, because libcurl reports a refused write
// with the same code whatever its reason.
struct Collect {
  std::string* body;
  std::size_t limit;
  bool over = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Collect*>(user);
  // Checked before appending, so the body never grows past the limit. An answer of exactly `limit`
  // bytes passes; one byte more fails.
  if (c->body->size() + size * n > c->limit) {
    c->over = true;
    return 0;  // ends the transfer
  }
  c->body->append(data, size * n);
  return size * n;
}

// Called once for each header line, and the data is not null-terminated. If Location comes twice,
// the later one wins. Returning anything but the full size would abort the transfer.
std::size_t header_line(char* data, std::size_t size, std::size_t n, void* user) {
  std::string_view line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && same_ascii_case(line.substr(0, colon), "location")) {
    auto v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
      v.remove_suffix(1);
    *static_cast<std::string*>(user) = std::string(v);
  }
  return size * n;
}

// One part of a parsed URL, "" when it has none.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK) return {};
  UrlText owned(text);
  return text ? std::string(text) : std::string();
}

constexpr std::string_view cancelled_text = "the request was cancelled";

}  // namespace

// The flag is set before the wake-up, so the loop it wakes finds it, and it is not cleared again:
// a Cancel works once, and later requests that name it fail.
void Cancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Under the lock: the request's handle lives until it unwatches.
  if (wake_) wake_();
}

bool Cancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// The test and the store share one lock, so a concurrent cancel either comes first and gives false
// here, or comes later and finds the wake-up to call.
bool Cancel::watch(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  wake_ = std::move(wake);
  return true;
}

// Taking the lock waits for a cancel that is just calling the wake-up; after this returns, the
// multi handle can be destroyed.
void Cancel::unwatch() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

// The transfer on a multi handle of its own, which a cancel wakes from its wait.
int Client::perform_cancellable(void* easy, Cancel& cancel) {
  CURL* c = static_cast<CURL*>(easy);
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  CURLM* m = multi.get();
  // Nothing was stored when this fails, so there is nothing to unwatch.
  if (!cancel.watch([m] { curl_multi_wakeup(m); })) return CURLE_ABORTED_BY_CALLBACK;
  // Stands when the loop ends without a finished transfer, through a cancel or a failing multi
  // call, so the caller cannot take that for success.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(m, c) == CURLM_OK) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (running == 0) {
        int left = 0;
        // No running transfer means it ended, not that it succeeded; the outcome is in the queued
        // message.
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        break;
      }
      if (cancel.cancelled()) break;
      // A cancel between the check above and this wait is not lost, since a wake-up sent earlier
      // makes the next poll return at once. The 1000 ms only bounds one wait.
      curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
    // The easy handle belongs to the Client and is used again, so it has to be detached before the
    // multi handle goes.
    curl_multi_remove_handle(m, c);
  }
  cancel.unwatch();
  return static_cast<int>(result);
}

struct Client::Handle {
  std::unique_ptr<CURL, EasyFree> curl;
};

Client::Client() = default;
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

std::expected<ClientReply, std::string> fetch(const ClientRequest& request) {
  return Client().fetch(request);
}

std::expected<ClientReply, std::string> Client::fetch(const ClientRequest& request) {
  init_curl();
  // Made on first use, so constructing a Client does no work and a moved-from one can fetch again.
  if (!handle_) handle_ = std::make_unique<Handle>();
  if (handle_->curl)
    curl_easy_reset(handle_->curl.get());  // keeps the connection cache
  else
    handle_->curl.reset(curl_easy_init());
  if (!handle_->curl) return std::unexpected(std::string("the HTTP client could not start"));
  CURL* c = handle_->curl.get();
  std::unique_ptr<curl_slist, ListFree> headers;
  // Appending returns the head of the list, so ownership is given up for the call and taken back
  // with the result.
  auto add_header = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);
  if (request.bearer) add_header("Authorization: Bearer " + *request.bearer);
  if (request.bare_headers) {
    // A name with a colon and no value tells libcurl to leave out the header it would add itself.
    add_header("Accept:");
    add_header("Expect:");
  }
  ClientReply reply;
  Collect body{&reply.body, request.answer_bytes};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  const char* protocols = request.http_only ? "http" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // POST and PATCH go through here even with an empty body, so they are sent as requests with a
  // body of length 0. libcurl does not copy the body; `request` has to outlive the transfer. The
  // explicit size lets it hold zero bytes.
  if (request.method == "POST" || request.method == "PATCH" || !request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // Refuses an answer whose announced length is too large before its body is read; `collect`
  // catches one that announces none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.answer_bytes));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.location);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const auto rc = request.cancel ? static_cast<CURLcode>(perform_cancellable(c, *request.cancel))
                                 : curl_easy_perform(c);
  // Asked first, so a cancel that lands just as the transfer finishes still fails the request,
  // even with a complete answer.
  if (request.cancel && request.cancel->cancelled())
    return std::unexpected(std::string(cancelled_text));
  // Has to come before the general check: a body cut off by `collect` arrives as a write error,
  // whose text would hide the cause.
  if (body.over || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(fmt::format("the answer is larger than {} bytes", request.answer_bytes));
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  // Any HTTP status counts as a reply, so a 404 is returned as a success and the caller has to
  // look at `status`.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

std::expected<std::string, std::string> same_origin(std::string_view base,
                                                    std::string_view location) {
  std::unique_ptr<CURLU, UrlFree> from(curl_url()), to(curl_url());
  const std::string base_text(base), location_text(location);
  if (!from || !to || curl_url_set(from.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK)
    return std::unexpected(std::string("the endpoint address is no URL"));
  // Read against the base, as a browser reads a relative Location.
  if (curl_url_set(to.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
      curl_url_set(to.get(), CURLUPART_URL, location_text.c_str(), 0) != CURLUE_OK)
    return std::unexpected(std::string("the session address is no URL"));
  auto origin = [](CURLU* u) {
    return fmt::format("{}://{}:{}", part(u, CURLUPART_SCHEME), part(u, CURLUPART_HOST),
                       part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT));
  };
  const auto want = origin(from.get()), got = origin(to.get());
  if (!same_ascii_case(want, got))
    return std::unexpected(fmt::format("the session address is on another origin ({})", got));
  auto full = part(to.get(), CURLUPART_URL);
  if (full.empty()) return std::unexpected(std::string("the session address is no URL"));
  return full;
}

}  // namespace qv::net

/*
 * Runs one HTTP exchange on libcurl. It checks the URL, sets up the easy handle of a shared
 * CurlTransfer, then hands that to the driver thread and blocks until it is done. Meanwhile curl
 * calls collect on the driver thread to fill the sink. After run returns, the caller reads the
 * status, failure and sink and builds an answer or an error from them.
 */
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/curl_driver_posix.h"
#include "platform/https_client.h"

namespace tarvo {
namespace {

// Returning less than it was given makes curl end the transfer with a write error; `full` marks
// that as deliberate. With keep 10 and 8 bytes held, a chunk of 5 adds 2 and stops, or with
// readToEnd adds 2 and counts 5. A chunk that exactly fits does not stop the transfer; the next
// one does.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<CurlSink*>(user);
  size_t n = size * count;
  size_t room = sink.keep - sink.body.size();
  size_t take = std::min(n, room);
  sink.body.append(data, take);
  if (n > room && !sink.readToEnd) {
    sink.received += take;
    sink.full = true;
    return 0;  // stops the transfer: nothing past the limit is read
  }
  sink.received += n;
  return n;
}

// Checks the address first: a malformed one is our problem, not the site's. The scheme, or
// the parse problem.
[[nodiscard]] std::expected<std::string, std::string> schemeOf(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return std::unexpected(std::string("out of memory"));
  std::string scheme;
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  char* part = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_SCHEME, &part, 0);
  if (part) {
    scheme = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return std::unexpected("parse \"" + url + "\": " + curl_url_strerror(rc));
  return scheme;
}

}  // namespace

std::expected<HttpAnswer, HttpError> httpExchange(HttpExchange request) {
  const std::string& url = request.url;
  const bool post = request.method == "POST";
  const bool remove = request.method == "DELETE";
  auto noAnswer = [&](const std::string& why) {
    return std::unexpected(
        HttpError{false, methodWord(request.method) + " \"" + url + "\": " + why});
  };
  // A null driver is reported only after the URL checks, so a bad address is named first.
  CurlDriver* driver = CurlDriver::instance();

  auto scheme = schemeOf(url);
  if (!scheme) return std::unexpected(HttpError{true, scheme.error()});
  if (*scheme != "http" && *scheme != "https")
    return noAnswer("unsupported protocol scheme \"" + *scheme + "\"");
  if (request.stop.stop_requested()) return noAnswer(kTransferCancelled);

  // Shared with the driver thread, which may still hold it after a stop request has woken us.
  auto t = std::make_shared<CurlTransfer>();
  if (!driver || !t->easy) return noAnswer("cannot start the HTTP client");
  t->body = std::move(request.body);
  t->sink.keep = request.keep;
  t->sink.readToEnd = request.readToEnd;
  std::string typeHeader = "Content-Type: " + request.contentType;
  if (post) t->headers = curl_slist_append(t->headers, typeHeader.c_str());
  std::string authHeader = "Authorization: " + request.authorization;
  if (!request.authorization.empty())
    t->headers = curl_slist_append(t->headers, authHeader.c_str());
  // A name with nothing after the colon makes curl leave out the header it would otherwise add
  // itself.
  t->headers = curl_slist_append(t->headers, "Accept:");  // no header of our own beyond the type
  t->headers = curl_slist_append(t->headers, "Expect:");

  CURL* curl = t->easy;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl does not copy this buffer, so it must point into the transfer, not the request. The
    // explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t->body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (remove) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t->sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t->errorText);

  driver->run(t, request.stop);
  // Once a status has arrived, a failure no longer discards the answer: a time limit hit after a
  // 200 returns that status, the bytes so far and the reason in bodyError.
  if (!t->failure.empty() && t->status == 0) return noAnswer(t->failure);
  return HttpAnswer{static_cast<int>(t->status), std::move(t->sink.body), t->sink.received,
                    std::move(t->failure)};
}

}  // namespace tarvo

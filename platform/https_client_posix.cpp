#include <curl/curl.h>

#include <mutex>

#include "platform/https_client.h"

namespace tarvo {
namespace {

struct Sink {
  std::string body;
  size_t max = 0;
  bool full = false;  // the answer went on past `max`; the rest was left unread
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  size_t n = size * count;
  size_t room = sink.max - sink.body.size();
  sink.body.append(data, std::min(n, room));
  if (n > room) {
    sink.full = true;
    return 0;  // stops the transfer: nothing past the limit is read
  }
  return n;
}

PostError noAnswer(const std::string& url, const std::string& why) {
  return PostError{false, "Post \"" + url + "\": " + why};
}

}  // namespace

std::expected<PostAnswer, PostError> httpPost(const std::string& url,
                                              const std::string& contentType,
                                              const std::string& body,
                                              std::chrono::milliseconds limit, size_t maxBody) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // Check the address first: a malformed one is our problem, not the site's.
  std::string scheme;
  {
    CURLU* parsed = curl_url();
    if (!parsed) return std::unexpected(PostError{true, "out of memory"});
    CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    char* part = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_SCHEME, &part, 0);
    if (part) {
      scheme = part;
      curl_free(part);
    }
    curl_url_cleanup(parsed);
    if (rc != CURLUE_OK)
      return std::unexpected(PostError{true, "parse \"" + url + "\": " + curl_url_strerror(rc)});
  }
  if (scheme != "http" && scheme != "https")
    return std::unexpected(noAnswer(url, "unsupported protocol scheme \"" + scheme + "\""));

  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(noAnswer(url, "cannot start the HTTP client"));
  Sink sink;
  sink.max = maxBody;
  char errorText[CURL_ERROR_SIZE] = {};
  std::string typeHeader = "Content-Type: " + contentType;
  curl_slist* headers = curl_slist_append(nullptr, typeHeader.c_str());
  headers = curl_slist_append(headers, "Accept:");  // no header of our own beyond the type
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.full))
    return std::unexpected(noAnswer(url, errorText[0] ? errorText : curl_easy_strerror(rc)));
  return PostAnswer{static_cast<int>(status), std::move(sink.body)};
}

}  // namespace tarvo

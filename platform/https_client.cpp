/*
 * Holds what the HTTP client shares between platforms: the spelling of methods in error texts, and
 * a POST wrapper over httpExchange that turns a broken-off body into an error.
 */
#include "platform/https_client.h"

#include <utility>

namespace tarvo {

std::string methodWord(const std::string& method) {
  if (method.empty()) return method;
  std::string word = method.substr(0, 1);
  // Lowers ASCII letters only, whatever the locale: "DELETE" becomes "Delete".
  for (char c : method.substr(1))
    word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return word;
}

std::expected<PostAnswer, HttpError> httpPost(const std::string& url,
                                              const std::string& contentType,
                                              const std::string& body,
                                              std::chrono::milliseconds limit, size_t maxBody) {
  HttpExchange request;
  request.method = "POST";
  request.url = url;
  request.contentType = contentType;
  request.body = body;
  request.limit = limit;
  // readToEnd stays false, so a longer answer is cut at maxBody and still succeeds.
  request.keep = maxBody;
  auto answer = httpExchange(std::move(request));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!answer->bodyError.empty())
    return std::unexpected(HttpError{false, "Post \"" + url + "\": " + answer->bodyError});
  return PostAnswer{answer->status, std::move(answer->body)};
}

}  // namespace tarvo

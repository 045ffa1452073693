#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace tarvo {

// What the remote server answered: its status and the first bytes of its body.
struct PostAnswer {
  int status = 0;
  std::string body;  // at most the `maxBody` bytes asked for; the rest is never read
};

struct PostError {
  // True when the request could not even be built (a malformed URL); false when it was sent
  // but no answer came (refused, unresolved, TLS failure, time limit).
  bool badRequest = false;
  std::string message;  // `Post "URL": reason`, or the parse problem for a bad URL
};

// POSTs `body` with the given Content-Type and no other header of our own. The whole exchange
// (connect, send, receive headers and body) must finish within `limit`. libcurl on POSIX,
// WinHTTP on Windows; both follow the system's proxy and certificate settings by default.
std::expected<PostAnswer, PostError> httpPost(const std::string& url,
                                              const std::string& contentType,
                                              const std::string& body,
                                              std::chrono::milliseconds limit, size_t maxBody);

}  // namespace tarvo

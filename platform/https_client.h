#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

// The agent's one HTTP client: the report upload and the network stage's transfers. libcurl on
// POSIX, WinHTTP on Windows; both follow the system's proxy and certificate settings by default.
//
// Every exchange, from whichever thread, goes through one pool of connections that lives until
// the process exits, so a request to a host can reuse the connection an earlier one left open.
// With libcurl the pool is one driver thread owning one multi handle, which runs every transfer
// while its caller waits: a curl share handle's connection cache is not safe for transfers on
// several threads at once. With WinHTTP it is one session. Calls on different threads are
// independent otherwise; each blocks its caller until it ends.
namespace tarvo {

struct HttpError {
  // True when the request could not even be built (a malformed URL); false when it was sent
  // but no answer came (refused, unresolved, TLS failure, time limit, stop request).
  bool badRequest = false;
  // `Post "URL": reason` (or Get, Delete), or the parse problem for a bad URL
  std::string message;
};

struct HttpExchange {
  std::string method = "GET";  // "GET", "POST" or "DELETE"
  std::string url;
  std::string contentType;  // POST only: the Content-Type header
  std::string body;         // POST only: sent whole, its length as Content-Length
  // Sent as the Authorization header when not empty. A credential: never part of an error
  // text. It must hold no line break (the caller checks what it got from elsewhere).
  std::string authorization;
  // The whole exchange (connect, send, receive headers and body) must finish within this.
  std::chrono::milliseconds limit{0};
  size_t keep = 0;  // how many bytes of the answer's body are kept in HttpAnswer::body
  // Read the answer's body to its end, counting what is not kept; otherwise reading stops once
  // `keep` bytes are in and the rest is never read.
  bool readToEnd = false;
  // A stop request aborts the exchange; the call returns within about a second of it.
  std::stop_token stop;
};

struct HttpAnswer {
  int status = 0;
  std::string body;        // the first `keep` bytes of the body
  uint64_t bodyBytes = 0;  // every body byte received, kept or not
  // Set when the body broke off after the status had arrived (time limit, stop request,
  // dropped connection); `bodyBytes` then counts what came before.
  std::string bodyError;
};

// The method as error texts name it: "Post", "Get", "Delete".
std::string methodWord(const std::string& method);

// Sends one request with no header of our own beyond the content type and the authorization.
[[nodiscard]] std::expected<HttpAnswer, HttpError> httpExchange(HttpExchange request);

// What the remote server answered: its status and the first bytes of its body.
struct PostAnswer {
  int status = 0;
  std::string body;  // at most the `maxBody` bytes asked for; the rest is never read
};

// POSTs `body` with the given Content-Type; the answer's body is read up to `maxBody` bytes.
// A body that broke off before that is a failure, as when no answer came.
[[nodiscard]] std::expected<PostAnswer, HttpError> httpPost(const std::string& url,
                                                            const std::string& contentType,
                                                            const std::string& body,
                                                            std::chrono::milliseconds limit,
                                                            size_t maxBody);

}  // namespace tarvo

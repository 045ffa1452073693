#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo {

// The most a browser-result body may hold; a longer body is cut there, not refused up front,
// so a JSON value that ends inside the first MiB still counts.
inline constexpr size_t kBodyLimit = 1 << 20;

// How the server reads the body of one request. Chosen from the method and target alone,
// before a byte of the body is read.
struct BodyPolicy {
  // The most that is kept (or, without `keep`, counted). Reading stops where a longer body
  // crosses it, and the request is marked `bodyCut`.
  uint64_t limit = kBodyLimit;
  // Without it the bytes are only counted in `bodyLength` and dropped as they arrive, so a
  // large upload never sits in memory.
  bool keep = true;
  // With it a body whose declared length is past the limit is not read at all (a client that
  // asked "Expect: 100-continue" gets no go-ahead); the request arrives cut and empty.
  bool refuseDeclaredOverLimit = false;
};

// One HTTP request as the handlers see it, free of the server library's types.
struct HttpRequest {
  std::string method;               // exactly as sent ("POST", "OPTIONS")
  std::string target;               // as sent: path and query
  unsigned version = 11;            // 10 or 11
  std::optional<std::string> host;  // absent when the request had no Host header; else the first
  bool hostRepeated = false;        // more than one Host header was sent
  std::string origin;               // "" when absent
  std::string contentType;          // "" when absent
  std::string authorization;        // "" when absent
  std::string peer;                 // the client's IP address ("127.0.0.1"); "" when unknown
  std::string body;                 // at most the policy's limit; empty when only counted
  uint64_t bodyLength = 0;          // body bytes read, kept or only counted
  bool bodyCut = false;             // the body went on past the policy's limit
  // What proxies say of the client, for a handler that trusts its peer: the Forwarded and the
  // X-Forwarded-For fields, each repeated field joined with ", " in the order received.
  std::string forwarded;
  std::string forwardedFor;
};

// An answer body made while it is written, for answers too large to hold at once.
struct StreamedBody {
  // Sent as Content-Length; the pieces must add up to at least this many bytes.
  uint64_t length = 0;
  // The next piece; its bytes stay valid until the following call. Called on the connection's
  // I/O thread, so it must not block.
  std::function<std::string_view()> next;
};

// The answer a handler gives. Headers are set, not added: setting a name again replaces it.
struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Written instead of `body` when present.
  std::optional<StreamedBody> streamed;
  // The server keeps the connection open after the headers and streams the handler's
  // event feed.
  bool eventStream = false;
  // The connection closes after this answer, whatever the client asked for.
  bool close = false;

  void set(const std::string& name, std::string value);
  const std::string* header(const std::string& name) const;
};

// The plain-text error form: the status, text/plain, nosniff and the message with a line feed.
HttpResponse errorAnswer(int status, const std::string& message);

// The refusal of a request that names more than one Host: which of them a check read and which
// one the client meant could differ. 400, and the connection closes after it.
HttpResponse repeatedHostRefusal();

}  // namespace tarvo

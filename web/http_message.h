#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

// The most a browser-result body may hold; a longer body is cut there, not refused up front,
// so a JSON value that ends inside the first MiB still counts.
inline constexpr size_t kBodyLimit = 1 << 20;

// One HTTP request as the routes see it, free of the server library's types.
struct HttpRequest {
  std::string method;               // exactly as sent ("POST", "OPTIONS")
  std::string target;               // as sent: path and query
  unsigned version = 11;            // 10 or 11
  std::optional<std::string> host;  // absent when the request had no Host header
  std::string origin;               // "" when absent
  std::string body;                 // at most kBodyLimit bytes
  bool bodyCut = false;             // the body went on past kBodyLimit
};

// The answer a route gives. Headers are set, not added: setting a name again replaces it.
struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The server keeps the connection open after the headers and streams the live State.
  bool eventStream = false;

  void set(const std::string& name, std::string value);
  const std::string* header(const std::string& name) const;
};

}  // namespace tarvo

/*
 * Sets and looks up an answer's headers, and builds plain-text refusals through the same set()
 * that handlers use.
 */
#include "web/http_message.h"

namespace tarvo {

void HttpResponse::set(const std::string& name, std::string value) {
  for (auto& [n, v] : headers)
    if (n == name) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(name, std::move(value));
}

// Names are compared byte for byte, here and in set(). The pointer leads into `headers`, so adding
// a header can invalidate it.
const std::string* HttpResponse::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

HttpResponse errorAnswer(int status, const std::string& message) {
  HttpResponse r;
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body = message + "\n";
  return r;
}

HttpResponse repeatedHostRefusal() {
  HttpResponse r = errorAnswer(400, "too many Host headers");
  r.close = true;
  return r;
}

}  // namespace tarvo

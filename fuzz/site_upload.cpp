// One report upload to the companion site, as its routes take it: the size limit on what is
// kept, the JSON reading, the report check, an in-memory store, and for a stored report the
// page and the JSON read back. Anything but 201, 400 or 413 is a fault; so is a stored report
// whose page fails, carries markup from the report, or whose JSON does not read back as kept.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "site/memory_report_store.h"
#include "site/site_routes.h"

namespace tarvo {
namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %.300s\n", what, detail.c_str());
  std::abort();
}

HttpRequest get(const std::string& target) {
  return {.method = "GET", .target = target, .host = "site.test", .peer = "127.0.0.1"};
}

// The whole body of an answer, streamed or not.
std::string bodyOf(HttpResponse& r) {
  if (!r.streamed) return r.body;
  std::string out;
  while (out.size() < r.streamed->length) {
    std::string_view piece = r.streamed->next();
    if (piece.empty()) broken("streamed body ends early", out);
    out += piece;
  }
  return out;
}

}  // namespace
}  // namespace tarvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo;
  static const SpeedPayload speed = SpeedPayload::make().value();
  MemoryReportStore store;
  SiteRoutes routes(store, speed, {.pageCacheBytes = 1 << 20});

  const std::string body(reinterpret_cast<const char*>(data), size);
  HttpRequest post{.method = "POST",
                   .target = "/api/deep-reports",
                   .host = "site.test",
                   .contentType = "application/json",
                   .peer = "127.0.0.1",
                   .body = body,
                   .bodyLength = size};
  HttpResponse stored = routes.handle(post);
  if (stored.status == 400 || stored.status == 413) return 0;
  if (stored.status != 201) broken("upload answered otherwise", stored.body);

  auto answer = nlohmann::json::parse(stored.body, nullptr, false);
  if (!answer.is_object() || !answer["id"].is_string()) broken("no id in", stored.body);
  const std::string id = answer["id"].get<std::string>();
  for (int view = 0; view < 2; ++view) {  // rendered, then kept
    HttpResponse page = routes.handle(get("/r/" + id));
    std::string html = bodyOf(page);
    if (page.status != 200) broken("page failed", html);
    if (html.find("<script") != std::string::npos) broken("markup reached the page", body);
  }
  HttpResponse raw = routes.handle(get("/api/deep-reports/" + id));
  if (raw.status != 200 || raw.body != utf8Sanitize(body))
    broken("JSON reads back otherwise", body);
  return 0;
}

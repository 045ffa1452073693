#include "site/access_log.h"

#include "base/text_format.h"
#include "platform/clock.h"
#include "web/url_text.h"

namespace tarvo {
namespace {

constexpr size_t kPathShown = 200;
constexpr size_t kIdShown = 4;
constexpr size_t kMethodShown = 16;

// Bytes a log reader could take for a field break or a line end, or that a terminal would act
// on, written as %XX.
std::string visible(std::string_view text, size_t limit) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= limit) break;
    if (c > ' ' && c < 0x7f && c != '%')
      out += static_cast<char>(c);
    else
      out += format("%%%02X", c);
  }
  return out;
}

}  // namespace

std::string loggedPath(std::string_view target) {
  std::string path = targetPath(target);
  if (path.empty()) path = std::string(target.substr(0, target.find('?')));
  // A report id is as good as the report to whoever reads it: only its start is kept.
  for (std::string_view prefix : {std::string_view("/r/"), std::string_view("/api/deep-reports/")})
    if (path.starts_with(prefix) && path.size() > prefix.size() + kIdShown)
      path.resize(prefix.size() + kIdShown);
  return visible(path, kPathShown);
}

std::string accessLogLine(std::chrono::system_clock::time_point when, const HttpRequest& request,
                          const AnswerRecord& record) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const std::string method = request.method.empty() ? "-" : visible(request.method, kMethodShown);
  const std::string path = request.target.empty() ? "-" : loggedPath(request.target);
  return utcStamp(when) + " " + method + " " + path + " " + std::to_string(record.status) + " " +
         std::to_string(record.bytes) + " " +
         std::to_string(duration_cast<milliseconds>(record.took).count());
}

}  // namespace tarvo

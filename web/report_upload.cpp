#include "web/report_upload.h"

#include "base/json_decode.h"
#include "base/text_format.h"
#include "engine/json_writer.h"
#include "platform/https_client.h"

namespace tarvo {
namespace {

constexpr size_t kUploadAnswerLimit = 4096;

}  // namespace

std::string uploadAddress(const std::string& site) {
  return withoutTrailingSlashes(site) + "/api/deep-reports";
}

std::expected<UploadAnswer, UploadFailure> uploadReport(const std::string& site,
                                                        const Report& report,
                                                        std::chrono::milliseconds limit) {
  std::string body = encodeCompact(report).value_or("");
  auto answer = httpPost(uploadAddress(site), "application/json", body, limit, kUploadAnswerLimit);
  if (!answer) {
    if (answer.error().badRequest)
      return std::unexpected(UploadFailure{true, answer.error().message});
    return std::unexpected(UploadFailure{false, "upload failed: " + answer.error().message});
  }
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(UploadFailure{false, "upload failed: " + trimSpace(answer->body)});

  // Only "url" matters; an answer that is not JSON still counts as a finished upload.
  std::string url;
  if (auto parsed = parseJson(answer->body); parsed && parsed->is_object()) {
    auto it = parsed->find("url");
    if (it != parsed->end() && it->is_string()) url = it->get<std::string>();
  }
  if (url.starts_with("/")) url = withoutTrailingSlashes(site) + url;
  return UploadAnswer{std::move(answer->body), std::move(url)};
}

}  // namespace tarvo

/*
 * Sends a finished report to the companion site by POST and can later take it back by DELETE, both
 * at the address built from the site's base. The removal needs the id and token that the upload's
 * answer gave, so both directions hold them to the same two form checks: the upload drops a pair
 * that fails, and the removal refuses one before a request is built. Failures come in two kinds, a
 * request that could not be built and an exchange that went wrong.
 */
#include "web/report_upload.h"

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "base/text_format.h"
#include "engine/json_writer.h"
#include "platform/https_client.h"

namespace tarvo {
namespace {

constexpr size_t kUploadAnswerLimit = 4096;
// Far longer than the site's ids (12 characters) and tokens (43); anything longer is refused.
constexpr size_t kMaxRemovalText = 256;

bool isAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// An id that is one path segment as it stands: URL-safe letters only.
bool isPlainId(const std::string& id) {
  if (id.empty() || id.size() > kMaxRemovalText) return false;
  for (char c : id)
    if (!isAsciiAlnum(c) && c != '-' && c != '_') return false;
  return true;
}

// A token that can follow "Bearer " in a header as it stands (RFC 6750's b64token).
bool isBearerToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxRemovalText) return false;
  // Without a '=' this is npos, which is above every index, so the whole token is held to the
  // letter set. In "ab==" it is 2: the first two characters are checked as letters and from there
  // on only '=' passes, which is why "a=b" is refused.
  size_t padding = token.find('=');
  for (size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    bool ok = i >= padding ? c == '='
                           : isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
                                 c == '+' || c == '/';
    if (!ok) return false;
  }
  // A token of '=' alone passes the loop with padding 0 but carries nothing, so it is refused
  // here.
  return padding != 0;
}

// Gives "" for a missing member and for one that is not text alike, so a numeric deleteToken
// counts as no token instead of making get throw.
std::string textMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

  // An answer that is not JSON still counts as a finished upload.
  std::string url, id, token;
  if (auto parsed = parseJson(answer->body); parsed && parsed->is_object()) {
    url = textMember(*parsed, "url");
    id = textMember(*parsed, "id");
    token = textMember(*parsed, "deleteToken");
  }
  if (url.starts_with("/")) url = withoutTrailingSlashes(site) + url;
  // The order of these two lines makes the pair all or nothing: a bad id clears the token, and an
  // empty token then clears the id. The address is kept either way, since the upload itself
  // succeeded.
  if (!isPlainId(id) || !isBearerToken(token)) token.clear();
  if (token.empty()) id.clear();
  return UploadAnswer{std::move(answer->body), std::move(url), std::move(id), std::move(token)};
}

std::expected<void, UploadFailure> removeUploadedReport(const std::string& site,
                                                        const std::string& id,
                                                        const std::string& deleteToken,
                                                        std::chrono::milliseconds limit) {
  if (!isPlainId(id) || !isBearerToken(deleteToken))
    return std::unexpected(UploadFailure{true, "the upload has no usable removal token"});
  HttpExchange request;
  request.method = "DELETE";
  request.url = uploadAddress(site) + "/" + id;
  request.authorization = "Bearer " + deleteToken;
  request.limit = limit;
  request.keep = kUploadAnswerLimit;
  auto answer = httpExchange(std::move(request));
  if (!answer) {
    if (answer.error().badRequest)
      return std::unexpected(UploadFailure{true, answer.error().message});
    return std::unexpected(UploadFailure{false, "remove failed: " + answer.error().message});
  }
  if (answer->status < 200 || answer->status > 299) {
    // The reason comes from bodyError when that is set, otherwise from the body, and as a last
    // resort from the status, so an empty 500 still reads "remove failed: the site answered 500".
    std::string why = answer->bodyError.empty() ? trimSpace(answer->body) : answer->bodyError;
    if (why.empty()) why = "the site answered " + std::to_string(answer->status);
    return std::unexpected(UploadFailure{false, "remove failed: " + why});
  }
  return {};
}

}  // namespace tarvo

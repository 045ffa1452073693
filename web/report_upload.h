#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "engine/records.h"

namespace tarvo {

// What the companion site answered to an upload it took.
struct UploadAnswer {
  std::string body;  // the site's answer as it came
  // The stored report's address: the answer's "url", made absolute with the site when it is a
  // path; "" when the answer names none.
  std::string url;
  // The site's id of the stored report and the token that removes it. Both are "" unless the
  // answer gave both in a form that can go into a request line and a header (the site's
  // own text, never trusted to hold a line break).
  std::string id;
  std::string deleteToken;
};

struct UploadFailure {
  // True when the request could not even be built (the site is no URL): a fault of the
  // settings, not of the site.
  bool badRequest = false;
  std::string message;  // "upload failed: ..." unless badRequest
};

// Sends `report` in its compact form to the site's upload address and waits at most `limit`
// for the whole exchange; the answer's body is read up to 4 KiB. An answer outside 200..299 is
// a failure that carries the site's text. Blocks the calling thread.
[[nodiscard]] std::expected<UploadAnswer, UploadFailure> uploadReport(
    const std::string& site, const Report& report, std::chrono::milliseconds limit);

// The upload address: the site without trailing "/" followed by "/api/deep-reports".
std::string uploadAddress(const std::string& site);

// Asks the site to remove the stored report `id`: DELETE on the upload address + "/" + id with
// "Authorization: Bearer <token>", waiting at most `limit`. Success is an answer from 200 to
// 299 (the site answers 204); any other is a failure that carries the site's text, read up to
// 4 KiB, as "remove failed: ..."; the token never appears in a failure. Blocks the calling
// thread.
[[nodiscard]] std::expected<void, UploadFailure> removeUploadedReport(
    const std::string& site, const std::string& id, const std::string& deleteToken,
    std::chrono::milliseconds limit);

}  // namespace tarvo

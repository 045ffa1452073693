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

}  // namespace tarvo

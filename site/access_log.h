#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "web/http_core.h"

namespace tarvo {

// One access-log line (without its line break), in a fixed form of six fields split by one
// blank:
//   TIME METHOD PATH STATUS BYTES MS
//   2026-12-16T13:45:25Z GET /r/AbCd 200 5120 3
// TIME is the UTC stamp of the answer; METHOD as sent ("-" when the request was refused before
// it had one); PATH the decoded path without its query, a report id in it cut to its first 4
// characters, every byte outside "!" to "~" written as %XX and the whole cut at 200 bytes;
// STATUS the answer's; BYTES the body bytes it carried; MS the whole milliseconds from the
// request's first byte to the answer's last. No address, no user agent, nothing else of the
// client.
std::string accessLogLine(std::chrono::system_clock::time_point when, const HttpRequest& request,
                          const AnswerRecord& record);

// The path as the access log shows it (see above).
std::string loggedPath(std::string_view target);

}  // namespace tarvo

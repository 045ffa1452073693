#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

// The one thread that runs every libcurl transfer of the process, on one multi handle whose
// connection and name caches therefore pool connections for all of them. libcurl does not
// support sharing a connection cache between threads that transfer at the same time (a share
// handle's CURL_LOCK_DATA_CONNECT), so callers never run curl themselves: they hand their easy
// handle over and wait.
//
// Any thread may call CurlDriver::run. A CurlTransfer is shared between its caller and the driver:
// from the moment it is handed over, only the driver thread touches its easy handle and the
// data curl's callbacks read or write (the sink, the POST body, the error buffer), until the
// driver has removed and cleaned up the handle and set `done`. The driver is made on first use
// and never destroyed; its thread is stopped and joined when the process exits, cutting off any
// transfer still running.
namespace tarvo {

// The failure of a transfer cut off by a stop request or by the process's exit.
inline constexpr const char* kTransferCancelled = "context canceled";

// Collects the answer's body: the first `keep` bytes are kept, the rest counted or refused.
struct CurlSink {
  std::string body;
  size_t keep = 0;
  bool readToEnd = false;
  uint64_t received = 0;
  bool full = false;  // reading stopped at `keep`; the rest was left unread
};

struct CurlTransfer {
  CurlTransfer() = default;
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;
  ~CurlTransfer();

  // Set up by the caller before the hand-over; curl reads `body` in place.
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string body;
  CurlSink sink;
  char errorText[CURL_ERROR_SIZE] = {};

  // Set by the driver, under its lock, when the transfer has ended.
  bool done = false;
  long status = 0;      // the HTTP status, 0 when none arrived
  std::string failure;  // why the transfer ended early; empty when it finished well
  std::condition_variable finished;
};

class CurlDriver {
 public:
  // The process's driver, started on first use; nullptr when it cannot start.
  static CurlDriver* instance();

  // Runs the transfer on the driver thread and returns once it has ended. A stop request
  // removes it at once, with the failure kTransferCancelled.
  void run(const std::shared_ptr<CurlTransfer>& transfer, const std::stop_token& stop);

 private:
  class Closer;
  explicit CurlDriver(CURLM* multi) : multi_(multi) {}
  void loop();
  void close();

  CURLM* const multi_;
  std::thread thread_;

  // Everything below is guarded by mu_. The multi handle is cleaned up only once `closing_`
  // is set and the loop has ended, so curl_multi_wakeup is called under mu_ after checking it.
  std::mutex mu_;
  bool closing_ = false;
  std::deque<std::shared_ptr<CurlTransfer>> incoming_;  // handed over, not yet added
  std::deque<std::shared_ptr<CurlTransfer>> cancels_;   // stop requests not yet served
};

}  // namespace tarvo

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A companion site's speed endpoint on 127.0.0.1 for the network stage's tests. Not part of the
// agent.
namespace tarvo::testing {

// GET /api/speed?bytes=N answers N bytes, POST /api/speed reads the whole body and answers a
// short JSON text, each with the status chosen for it; any other request gets 404. Connections
// stay open between requests, as a real site's do, and are counted.
class SpeedSite {
 public:
  SpeedSite();
  ~SpeedSite();
  SpeedSite(const SpeedSite&) = delete;
  SpeedSite& operator=(const SpeedSite&) = delete;

  std::string base() const;     // "http://127.0.0.1:PORT"
  std::string address() const;  // "127.0.0.1:PORT"
  void downloadStatus(int status);
  void uploadStatus(int status);
  // From now on the download's body goes out 1 KiB every 200 ms, for as long as the client reads.
  void slowDownload();

  struct Received {
    std::string method, target, contentType, contentLength;
    uint64_t bodyBytes = 0;
    std::string bodyStart;  // the first 64 bytes of the body
  };
  std::vector<Received> requests() const;
  // Connections accepted so far, whether a request came on them or not.
  int connections() const;
  // Waits until at least `count` requests have arrived; false when the limit passed first.
  bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::testing

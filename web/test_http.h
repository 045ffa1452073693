#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Loopback HTTP helpers for the web tests: a raw client connection and a scripted companion
// site. Not part of the agent.
namespace tarvo::testing {

using namespace std::chrono_literals;

struct Answer {
  int status = 0;                                           // 0 when no whole answer came
  std::map<std::string, std::string, std::less<>> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lowerName) const { return headers.contains(lowerName); }
};

// One client connection to 127.0.0.1:port, with every read bounded in time.
class Client {
 public:
  explicit Client(uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const;
  void send(std::string_view bytes);
  // Reads one whole answer (headers and body); status 0 when none came within the limit.
  Answer read(std::chrono::milliseconds limit = 5s, bool head = false);
  // Reads raw bytes until everything read so far holds `marker` (true) or the limit passes.
  bool readUntil(std::string_view marker, std::chrono::milliseconds limit = 5s);
  // Everything read by readUntil.
  const std::string& raw() const;
  // Waits until the server closes the connection (true) or the limit passes.
  bool waitClosed(std::chrono::milliseconds limit = 5s);
  // Closes the sending side only: the server reads the end of the requests and may answer.
  void finishSending();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The header line of a JSON body, for `extra`.
inline constexpr char kJsonType[] = "Content-Type: application/json\r\n";

// Sends one request on a fresh connection and reads the answer. `extra` holds header lines,
// each ending in "\r\n"; Host is 127.0.0.1 unless `extra` starts with a Host line of its own.
Answer request(uint16_t port, const std::string& method, const std::string& target,
               const std::string& extra = "", const std::string& body = "");

// The answer to a GET whose body is counted as it arrives and never held, for answers too
// large to keep; only the first KiB is kept.
struct CountedAnswer {
  int status = 0;  // 0 when no answer came within the limit
  std::string contentType;
  std::optional<uint64_t> contentLength;
  uint64_t received = 0;  // body bytes that arrived
  std::string start;      // the first KiB of the body
  std::string error;      // why the exchange ended early, for a failing test's message
};
CountedAnswer countedGet(uint16_t port, const std::string& target,
                         std::chrono::milliseconds limit = 60s);

// A companion site on 127.0.0.1 that answers every request with a scripted status and body
// (or never answers), remembering what it was sent.
class TestSite {
 public:
  TestSite();
  ~TestSite();
  std::string base() const;  // "http://127.0.0.1:PORT"
  void answer(int status, std::string body);
  // Every later answer waits this long after the request has arrived.
  void answerAfter(std::chrono::milliseconds delay);
  void neverAnswer();

  struct Received {
    std::string method, target, contentType, body;
    std::map<std::string, std::string, std::less<>> headers;
  };
  std::optional<Received> last() const;
  // How many requests have arrived, answered or not.
  size_t received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::testing

#pragma once

// How a connection reads requests and writes answers, step by step: the parts that need no
// socket, shared by the served connection (http_core.cpp) and the socket-free reader
// (received_bytes.cpp) so that both read, check and answer bytes alike. Internal to web/.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "web/http_core.h"

namespace tarvo::wire {

namespace beast = boost::beast;
namespace http = beast::http;

// The body is read into a caller's buffer a piece at a time, so that it can be cut or only
// counted as the handler's policy says.
using RequestParser = http::request_parser<http::buffer_body>;

// Body bytes are taken from the parser this many at a time.
inline constexpr size_t kBodyChunk = 16384;

// A request's headers may hold this many bytes and this many fields.
inline constexpr size_t kHeaderLimit = 1 << 20;
inline constexpr size_t kFieldLimit = 100;
// What one read of a request's headers may add to its buffer. Small, so that a crowd of
// connections sending large headers at once takes the I/O threads in short turns and a new
// request is not kept waiting behind them; most headers arrive whole in the first read anyway.
inline constexpr size_t kReadSize = 4096;
// Headers that reach this size are unusual; their buffer grows to its most at once.
inline constexpr size_t kUsualHeaders = 65536;
// The most a connection's buffer holds: headers at their limit plus one read.
inline constexpr size_t kBufferLimit = kHeaderLimit + kReadSize;

// One request as read from a connection: what the handler is given, or the refusal that is
// written in its place before the connection closes.
struct Incoming {
  HttpRequest request;
  bool keepAlive = false;  // what the client asked for
  std::optional<HttpResponse> refusal;
};

// What a connection does once an answer is written.
enum class AfterAnswer {
  keepOpen,        // read the next request
  close,           // close now
  drainThenClose,  // the request was cut or refused: read and drop what still comes for a
                   // moment, then close
};

// A parser for the next request on a connection, with the header limit and no body limit (the
// body is cut by policy instead, never refused by the parser).
void limitParser(RequestParser& parser);

// Reads a request's headers out of what a connection has received, one read at a time, so that
// the caller may weigh time and memory between two reads. Lines are counted as they arrive, so
// a flood of tiny fields is refused once it passes the field limit rather than after all of it
// has been parsed.
class HeaderReader {
 public:
  explicit HeaderReader(RequestParser& parser) : parser_(parser) {}

  struct Progress {
    bool done = false;                // the headers are complete; fromHeaders reads them
    std::optional<Incoming> refusal;  // the bytes broke a rule: write this and close
  };
  // Parses what `buffer` holds, taking the headers out of it once they are complete.
  Progress parse(beast::flat_buffer& buffer);
  // How much the next read may add.
  static size_t readSize(const beast::flat_buffer& buffer);
  // The capacity `buffer` is to have before that read. Headers past the usual sizes grow the
  // buffer to its most at once: growing it step by step would copy them into fresh memory
  // each time, and a crowd of such requests would keep the I/O threads busy doing only that.
  static size_t capacityForRead(const beast::flat_buffer& buffer);

 private:
  RequestParser& parser_;
  size_t scanned_ = 0;    // bytes of the buffer looked at for line ends
  size_t lineStart_ = 0;  // where the line being scanned starts
  size_t lines_ = 0;      // complete lines so far, the request line included
  bool blankSeen_ = false;
};

// After reading the headers failed: the refusal to write (431 past the header limit, 400 for
// bytes that are no HTTP), or none when the client simply left.
std::optional<Incoming> refusedHeaders(const beast::error_code& ec);

// The refusal of a request whose unread part would take the server past its memory budget for
// requests still arriving.
Incoming overBudget();

// How long a whole body may take to arrive: the stall limit plus a second for every 64 KiB the
// policy lets it hold, so a large body on a slow line still makes it but a trickle does not
// hold the connection for ever.
std::chrono::steady_clock::duration bodyDeadline(const BodyPolicy& policy,
                                                 std::chrono::steady_clock::duration stallLimit);

// The time limits of a transfer that the client paces (an answer it takes, a body it sends):
// each step must move a byte within the stall limit, and a rated transfer must also move at least
// kSlowRate bytes a second on average over each rate window.
class Pace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint64_t kSlowRate = 1024;

  Pace(Clock::time_point now, Clock::duration stallLimit, Clock::duration rateWindow, bool rated);
  // When the step now starting must have moved something.
  Clock::time_point deadline(Clock::time_point now) const;
  // A step moved `bytes`.
  void moved(uint64_t bytes, Clock::time_point now);

 private:
  Clock::duration stallLimit_, rateWindow_;
  bool rated_;
  Clock::time_point windowStart_;
  uint64_t windowBytes_ = 0;
};

// The request described by its parsed headers, or the refusal of a body framing that cannot be
// trusted (it could smuggle a second request past the server) or that the server does not
// decode.
Incoming fromHeaders(const RequestParser& parser, const std::string& peer);

// Whether a body is refused unread for its declared length; the request then arrives cut.
bool refusedUnread(const BodyPolicy& policy, const RequestParser& parser);

// Whether the client waits for "100 Continue" before it sends the body.
bool wantsContinue(const RequestParser& parser);
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Points the parser's body at `chunk` (kBodyChunk bytes) for the next read.
void offerChunk(RequestParser& parser, char* chunk);

// Keeps (or counts) what the last read put into `chunk`, at most up to the policy's limit;
// false once the body runs past it, which marks the request cut.
bool takeChunk(const RequestParser& parser, const char* chunk, const BodyPolicy& policy,
               HttpRequest& request);

// The handler's answer. An exception becomes a 500 answer, and so does an event stream from a
// handler that has no feed.
HttpResponse answerSafely(HttpHandler& handler, const HttpRequest& request);

// Whether the answer is an event stream that is to be streamed (not a HEAD request's).
bool streamsEvents(const HttpResponse& response, const HttpRequest& request);

AfterAnswer afterAnswer(const Incoming& incoming, const HttpResponse& response, bool stopping);

// Whether the answer's body comes from a producer while it is written.
bool isStreamed(const HttpResponse& response);

// The whole of an answer as written: the handler's headers, Date, Content-Length, and the
// body unless the request was HEAD or the status has none.
http::response<http::string_body> wholeAnswer(HttpResponse& response, const HttpRequest& request,
                                              bool keepAlive);

// The head of a streamed answer: its promised length as Content-Length.
http::response<http::empty_body> streamedHead(const HttpResponse& response,
                                              const HttpRequest& request, bool keepAlive);

// The head of an event stream. HTTP/1.1 clients get each event as a chunk; HTTP/1.0 ones a body
// that ends with the connection.
http::response<http::empty_body> eventStreamHead(const HttpResponse& response, unsigned version);

}  // namespace tarvo::wire

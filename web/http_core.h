#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "web/http_message.h"

namespace tarvo {

// Events that an event-stream answer carries: the current value first, then the changes, each
// event a whole value, so that a reader that fell behind may skip to the newest. Any thread may
// call it.
class EventFeed {
 public:
  using Event = std::shared_ptr<const std::string>;

  // One reader's registration; dropping it unregisters the reader.
  class Subscription {
   public:
    virtual ~Subscription() = default;
    // The next event to send, or none; a feed may skip older events not yet taken and give only
    // the newest (the agent's does). Never waits.
    virtual std::optional<Event> next() = 0;
  };

  virtual ~EventFeed() = default;
  // The value as it stands now, sent before anything else.
  virtual std::string current() = 0;
  // Registers a reader. `wake` is called after each new event, possibly under the feed's own
  // lock, so it must only schedule work.
  virtual std::unique_ptr<Subscription> subscribe(std::function<void()> wake) = 0;
};

// What became of one request once its answer was written, or once writing it failed.
struct AnswerRecord {
  int status = 0;
  uint64_t bytes = 0;  // body bytes the answer carried; none for HEAD
  // From the first byte of the request to the last of its answer.
  std::chrono::steady_clock::duration took{};
  bool written = false;  // the whole answer went out
};

// What a program serves through HttpCore. The core calls it from several threads at once, so
// every method must be safe for that; the handler must outlive the core.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;

  // Answers one request. An event-stream answer carries only its status and headers; the core
  // then streams events(). An exception becomes a 500 answer.
  virtual HttpResponse handle(const HttpRequest& request) = 0;

  // Whether answering may block for a while (a child process, a remote site, a disk commit, the
  // decoding of a large body); such requests are answered on a worker pool so the I/O threads
  // never stall behind them.
  virtual bool mayBlock(const HttpRequest& request) const = 0;

  // Whether an answer that may block waits on another host. Those run on a pool of their own,
  // so answers that only wait on this machine never queue behind them.
  virtual bool waitsOnRemote(const HttpRequest&) const { return false; }

  // Whether an answer that may block only reads what this machine keeps (a stored page). Those
  // run on a third pool, so that a crowd of readers and the writes never queue behind each
  // other.
  virtual bool onlyReads(const HttpRequest&) const { return false; }

  // How the body of a request with this method and target is read.
  virtual BodyPolicy bodyPolicy(std::string_view method, std::string_view target) const = 0;

  // The feed behind event-stream answers; none when the program has no live state.
  virtual EventFeed* events() { return nullptr; }

  // Told of every answer but an event stream, refusals of the core included (their request
  // holds what was read of it), for an access log or counters. Called on an I/O thread, so it
  // must not block; an exception from it drops the connection.
  virtual void answered(const HttpRequest&, const AnswerRecord&) {}
};

struct HttpCoreSettings {
  // An event stream sends a keep-alive comment this often when no event is waiting at that
  // moment; events sent meanwhile do not put it off.
  std::chrono::milliseconds keepAlive = std::chrono::seconds(10);
  // An event stream sends at most one event per this interval; values that arrive in between
  // are folded into the newest (each one is whole). With many pages open, a burst of changes
  // would otherwise cost every page a write per change while a stage is measuring.
  std::chrono::milliseconds eventGap = std::chrono::milliseconds(100);
  // A connection that sends no request, its first or a next one, for this long is closed.
  std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
  // A connection whose client takes no byte of its answer, or sends no byte of its request body,
  // for this long is closed; so is one whose answer or body moves less than 1 KiB a second on
  // average over a rate window. A whole body must also have arrived within this limit plus a
  // second for every 64 KiB its policy allows (1 MiB: 26 s).
  std::chrono::milliseconds stallLimit = std::chrono::seconds(10);
  std::chrono::milliseconds rateWindow = std::chrono::seconds(30);
  // Past this many open connections, event streams included, each new one closes the oldest
  // idle connection, else of those reading a body or writing an answer the one whose client has
  // moved no byte for longest, else the oldest event stream, so that a flood of clients cannot
  // use up the descriptors and a new client is still answered. Connections reading headers (10 s
  // end them) or whose answer is being made are never closed for room, so the count may pass the
  // cap while they last.
  size_t connectionCap = 900;
  // The most memory that requests still arriving (headers and bodies being read) may hold on all
  // connections together. A connection whose next read would pass it is answered 503 and closed,
  // so that a flood of unfinished requests cannot exhaust the memory.
  uint64_t unfinishedBudget = uint64_t{64} << 20;
  // Called on the listener's thread for every accepted connection, before it is served. Only
  // tests set it: an exception thrown from it stands for a listener that breaks.
  std::function<void()> accepted = nullptr;
};

// An HTTP/1.1 server: one coroutine per connection with keep-alive; 10 s to read a request's
// headers, the settings' limits on moving a body or an answer, the idle limit between requests
// and the cap on open connections (60 s and 900 by default). Headers past 1 MiB or 100 fields are
// refused with 431; a Transfer-Encoding beside a Content-Length with 400; one other than chunked
// alone (gzip, or gzip under chunked) with 501, since this server decodes no other; a request that
// would take the unfinished requests past their memory budget with 503. Date on every answer,
// refusals included, and Content-Length on every one that may have a body except an event stream
// (chunked to HTTP/1.1 clients, ended by closing to HTTP/1.0 ones); HEAD is answered without a
// body. Rules about the Host header are the handler's (HttpRequest::host, hostRepeated). A body
// is read as the handler's policy for it says; a connection whose body was cut, or whose request
// was refused, is closed after its answer, once what the client still sends has been drained for
// a moment. Event streams stay open until their client leaves, stops reading or the core shuts
// down.
//
// Threads: a few I/O threads, each running its own connections, plus three pools of 8 workers
// for the answers the handler says may block: one for those waiting on another host, one for
// those that only read, one for the rest. port(), start() and shutdown() belong to the thread that
// owns the core.
class HttpCore {
 public:
  // Binds a listener on "host:port" (port 0 picks a free one). An error when the address
  // cannot be bound, most often because another program already holds it.
  [[nodiscard]] static Result<std::unique_ptr<HttpCore>> listen(const std::string& addr,
                                                                HttpHandler& handler,
                                                                HttpCoreSettings settings);
  ~HttpCore();  // shuts down with a 5 s limit if that has not happened yet
  HttpCore(const HttpCore&) = delete;
  HttpCore& operator=(const HttpCore&) = delete;

  // The port actually bound.
  uint16_t port() const;

  // Starts serving on threads of its own. `onFailure` is called from a server thread if
  // accepting connections fails for a reason other than shutdown, or if memory runs out while
  // serving; the program is then to shut down and end as failed.
  void start(std::function<void(const Error&)> onFailure);

  // Stops accepting, ends event streams, idle connections and those whose request is still
  // arriving at once, and a streamed answer once the piece being written has gone, and waits until
  // the requests being answered have finished or the deadline passes. True when everything ended;
  // false means work is still running and the core must not be destroyed before the process ends.
  bool shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  explicit HttpCore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What one connection writes back when a client sends `received` and then closes its sending
// side: every request the server reads from those bytes, answered by `handler` on the calling
// thread, up to where the connection would close. The same reading, checks and answer writing as
// a served connection, without a socket, a thread or a time limit; answers that may block are
// given inline, and an event stream or a streamed answer ends after its headers. The peer is
// "127.0.0.1". For fuzzing and tests of the server's request handling.
std::string answerReceivedBytes(HttpHandler& handler, std::string_view received);

}  // namespace tarvo

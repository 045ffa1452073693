/*
 * Turns received bytes into requests and a handler's answers into messages, without touching a
 * socket. HeaderReader::parse is fed until the headers are done or refused, and fromHeaders then
 * copies them into an Incoming. While a body arrives, offerChunk and takeChunk alternate around
 * each parser read, sharing one chunk buffer. answerSafely runs the handler, wholeAnswer,
 * streamedHead or eventStreamHead shapes what it returned, and afterAnswer decides whether the
 * connection lives on. A refusal is an Incoming that already holds its answer.
 */
#include "web/http_wire.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "base/text_format.h"

namespace tarvo::wire {
namespace {

// "Mon, 02 Jan 2006 15:04:05 GMT", computed once per second per thread.
const std::string& httpDate() {
  // Each thread has its own copy, so no lock is needed. The returned reference sees its text
  // replaced by a later call on the same thread, so copy it before then.
  thread_local std::chrono::sys_seconds cachedAt{};
  thread_local std::string cached;
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now != cachedAt || cached.empty()) {
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto day = std::chrono::floor<std::chrono::days>(now);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss hms{now - day};
    std::chrono::weekday wd{day};
    // c_encoding() counts days from Sunday as 0, while months count from 1, hence the - 1.
    cached =
        format("%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
               static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
               static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
               static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    cachedAt = now;
  }
  return cached;
}

// The handler's headers plus Date on a message of any body type.
template <typename Message>
void putHeaders(Message& res, const HttpResponse& response) {
  // set() replaces a field of the same name, so Date, coming last, wins over one the handler gave.
  for (auto& [name, value] : response.headers) res.set(name, value);
  res.set(http::field::date, httpDate());
}

// Statuses whose answers never carry a body.
bool bodyless(const HttpResponse& response) {
  return response.status == 204 || response.status == 304 || response.status < 200;
}

// A refusal written before the connection closes. It answers as HTTP/1.1 whatever the request
// said, since the request may not have said anything readable.
Incoming refusal(int status, const std::string& text) {
  return Incoming{.request = {}, .keepAlive = false, .refusal = errorAnswer(status, text)};
}

Incoming tooManyFields() { return refusal(431, "431 Request Header Fields Too Large"); }

// Whether the Transfer-Encoding fields name chunked and nothing else, the one coding this server
// decodes. Any other (gzip, or gzip under chunked) would hand the handler bytes it cannot read.
bool onlyChunked(const http::request_parser<http::buffer_body>::value_type& head) {
  // Counted across repeated fields as well as within one: "chunked, chunked" gives 2 and is
  // refused, as is an empty field, which gives 0. Empty list items are skipped, so ", chunked"
  // passes.
  size_t codings = 0;
  for (auto [field, end] = head.equal_range(http::field::transfer_encoding); field != end;
       ++field) {
    std::string_view rest = field->value();
    while (!rest.empty()) {
      // "gzip, chunked" splits at 4 into "gzip" and " chunked", whose blank is trimmed in the next
      // round. Without a comma, substr takes all that is left.
      const size_t comma = rest.find(',');
      std::string_view coding = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
        coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
        coding.remove_suffix(1);
      if (coding.empty()) continue;
      if (!beast::iequals(coding, "chunked")) return false;
      ++codings;
    }
  }
  return codings == 1;
}

}  // namespace

// Call this before the first byte is parsed. The parser's own body limit is off because it would
// fail a long body with an error, where takeChunk keeps the allowed part and marks the request
// cut.
void limitParser(RequestParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
}

// Counts lines before the parser sees them, so a flood of tiny fields is refused without being
// stored. `scanned_` and `lineStart_` are offsets into the buffer that last from call to call, so
// bytes left over from an earlier read are not searched again.
HeaderReader::Progress HeaderReader::parse(beast::flat_buffer& buffer) {
  const auto* data = static_cast<const char*>(buffer.data().data());
  const size_t size = buffer.size();
  // Until the blank line that ends the headers, every line but the request line is a field.
  while (!blankSeen_ && scanned_ < size) {
    const void* end = std::memchr(data + scanned_, '\n', size - scanned_);
    // The line is incomplete: the next call searches from here, while `lineStart_` still marks
    // where the line began.
    if (end == nullptr) {
      scanned_ = size;
      break;
    }
    scanned_ = static_cast<size_t>(static_cast<const char*>(end) - data);
    const size_t length = scanned_ - lineStart_;
    // Both now stand just past the line feed, so the byte before it is at `lineStart_ - 2`. In
    // "GET / HTTP/1.1\r\n\r\n" the second line feed is at 17 and its line began at 16: length 1,
    // and data[16] is the carriage return, so the headers end.
    lineStart_ = ++scanned_;
    if (length == 0 || (length == 1 && data[lineStart_ - 2] == '\r')) {
      blankSeen_ = lines_ > 0;  // blank lines before the request line are skipped
      continue;
    }
    // The extra one is the request line.
    if (++lines_ > kFieldLimit + 1) return {.refusal = tooManyFields()};
  }
  if (size == 0) return {};
  beast::error_code ec;
  size_t used = 0;
  try {
    used = parser_.put(buffer.data(), ec);
  } catch (const std::length_error&) {
    // The parser keeps no field name or value past 64 KiB, and says so by throwing.
    return {.refusal = tooManyFields()};
  }
  buffer.consume(used);
  // The consumed bytes have left the front of the buffer, so the offsets move back with them. The
  // min keeps the unsigned values from wrapping below zero.
  scanned_ -= std::min(used, scanned_);
  lineStart_ -= std::min(used, lineStart_);
  // Not a failure: the caller reads more into the same buffer and calls again.
  if (ec == http::error::need_more) return {};
  if (ec) return {.refusal = refusedHeaders(ec).value_or(refusal(400, "400 Bad Request"))};
  return {.done = parser_.is_header_done(), .refusal = std::nullopt};
}

// The inner min keeps the subtraction from wrapping. A full buffer gives 0.
size_t HeaderReader::readSize(const beast::flat_buffer& buffer) {
  return std::min(kReadSize, buffer.max_size() - std::min(buffer.size(), buffer.max_size()));
}

// Tells what capacity the next read calls for, without allocating. Growth at least doubles the
// bytes held until the need passes kUsualHeaders, then goes straight to the maximum.
size_t HeaderReader::capacityForRead(const beast::flat_buffer& buffer) {
  const size_t needed = buffer.size() + readSize(buffer);
  if (needed <= buffer.capacity()) return buffer.capacity();
  if (needed > kUsualHeaders) return buffer.max_size();
  return std::max(needed, 2 * buffer.size());
}

Incoming overBudget() { return refusal(503, "503 Service Unavailable"); }

std::chrono::steady_clock::duration bodyDeadline(const BodyPolicy& policy,
                                                 std::chrono::steady_clock::duration stallLimit) {
  // The division drops the remainder, so a limit under 64 KiB adds nothing to the stall limit.
  return stallLimit + std::chrono::seconds(policy.limit / 65536);
}

Pace::Pace(Clock::time_point now, Clock::duration stallLimit, Clock::duration rateWindow,
           bool rated)
    : stallLimit_(stallLimit), rateWindow_(rateWindow), rated_(rated), windowStart_(now) {}

// The stall limit counts from `now`, the window from its own start, and the earlier one holds
// while the window is short of its bytes. With limits of 10 s and 30 s and too little moved, a
// step at 25 s ends at 30 s, not 35 s.
Pace::Clock::time_point Pace::deadline(Clock::time_point now) const {
  const auto floor =
      static_cast<uint64_t>(kSlowRate * std::chrono::duration<double>(rateWindow_).count());
  auto at = now + stallLimit_;
  if (rated_ && windowBytes_ < floor) at = std::min(at, windowStart_ + rateWindow_);
  return at;
}

void Pace::moved(uint64_t bytes, Clock::time_point now) {
  // A new window begins at this step, not at a multiple of the window length, so a pause between
  // windows does not count against it. The bytes of this step belong to the new window.
  if (now >= windowStart_ + rateWindow_) {
    windowStart_ = now;
    windowBytes_ = 0;
  }
  windowBytes_ += bytes;
}

std::optional<Incoming> refusedHeaders(const beast::error_code& ec) {
  // Tested first, since this error shares its category with the other parse errors and would
  // otherwise become a 400.
  if (ec == http::error::header_limit) return refusal(431, "431 Request Header Fields Too Large");
  // Comparing categories separates parse errors from socket errors. The latter, like a connection
  // that ended, get no answer.
  if (ec.category() == make_error_code(http::error::bad_method).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return refusal(400, "400 Bad Request");
  return std::nullopt;
}

namespace {

// Every field of this name, joined as one list field (RFC 9110, 5.3).
std::string joinedField(const http::request<http::buffer_body>& head, std::string_view name) {
  std::string joined;
  for (auto [it, end] = head.equal_range(name); it != end; ++it) {
    if (!joined.empty()) joined += ", ";
    joined += std::string_view(it->value());
  }
  return joined;
}

}  // namespace

Incoming fromHeaders(const RequestParser& parser, const std::string& peer) {
  const auto& head = parser.get();
  if (static_cast<size_t>(std::distance(head.begin(), head.end())) > kFieldLimit)
    return tooManyFields();
  // A length beside a coding is ambiguous: the two could frame different bodies, which would
  // smuggle a second request past the server. A coding other than chunked alone is one this
  // server does not decode.
  if (head.count(http::field::transfer_encoding) > 0) {
    if (head.count(http::field::content_length) > 0)
      return refusal(400, "400 Bad Request: unsupported Transfer-Encoding");
    if (!onlyChunked(head))
      return refusal(501, "501 Not Implemented: unsupported Transfer-Encoding");
  }

  Incoming in;
  HttpRequest& request = in.request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  request.version = head.version();
  // An absent Host leaves the optional empty, while a Host field without a value gives "".
  if (auto it = head.find(http::field::host); it != head.end())
    request.host = std::string(it->value());
  request.hostRepeated = head.count(http::field::host) > 1;
  request.origin = std::string(head[http::field::origin]);
  request.contentType = std::string(head[http::field::content_type]);
  request.authorization = std::string(head[http::field::authorization]);
  request.peer = peer;
  request.forwarded = joinedField(head, "Forwarded");
  request.forwardedFor = joinedField(head, "X-Forwarded-For");
  // HTTP/1.1 stays open unless the client sent "Connection: close"; HTTP/1.0 closes unless it
  // asked for keep-alive.
  in.keepAlive = head.keep_alive();
  return in;
}

// A chunked body declares no length, so it passes here and is cut by takeChunk instead. A length
// equal to the limit is still read.
bool refusedUnread(const BodyPolicy& policy, const RequestParser& parser) {
  const auto declared = parser.content_length();
  return policy.refuseDeclaredOverLimit && declared && *declared > policy.limit;
}

// HTTP/1.0 knows no interim answer, and a request that is already complete has no body to wait
// for.
bool wantsContinue(const RequestParser& parser) {
  const auto& req = parser.get();
  return req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue") &&
         !parser.is_done();
}

// Needed before each read, because the parser moves the pointer and shrinks the size as it fills
// the chunk. `chunk` must hold kBodyChunk bytes.
void offerChunk(RequestParser& parser, char* chunk) {
  parser.get().body().data = chunk;
  parser.get().body().size = kBodyChunk;
}

bool takeChunk(const RequestParser& parser, const char* chunk, const BodyPolicy& policy,
               HttpRequest& request) {
  // The parser leaves the unused size behind, so the difference is what it wrote. `bodyLength`
  // never passes the limit, which keeps `room` from wrapping. With a limit of 64, 100 bytes in one
  // chunk are taken as 64 and cut, while exactly 64 are not.
  const uint64_t got = kBodyChunk - parser.get().body().size;
  const uint64_t room = policy.limit - request.bodyLength;
  const uint64_t taken = std::min(got, room);
  if (policy.keep) request.body.append(chunk, static_cast<size_t>(taken));
  request.bodyLength += taken;
  if (got > room) {
    request.bodyCut = true;
    return false;
  }
  return true;
}

// What handle() or events() throws becomes a 500 here instead of unwinding into the connection's
// code.
HttpResponse answerSafely(HttpHandler& handler, const HttpRequest& request) {
  try {
    HttpResponse response = handler.handle(request);
    if (streamsEvents(response, request) && !handler.events())
      return errorAnswer(500, "streaming unsupported");
    return response;
  } catch (const std::exception& e) {
    return errorAnswer(500, std::string("internal error: ") + e.what());
  } catch (...) {
    return errorAnswer(500, "internal error");
  }
}

// A HEAD gets only the headers, so it is answered whole and needs no feed.
bool streamsEvents(const HttpResponse& response, const HttpRequest& request) {
  return response.eventStream && request.method != "HEAD";
}

AfterAnswer afterAnswer(const Incoming& incoming, const HttpResponse& response, bool stopping) {
  // Closing on unread bytes resets the connection, which can destroy the answer at the client
  // before it is read: a refusal leaves the rest of the request unread, like a cut body.
  if (incoming.request.bodyCut || incoming.refusal) return AfterAnswer::drainThenClose;
  // Must come second: a refusal also has `keepAlive` false and would otherwise close without
  // draining.
  if (!incoming.keepAlive || response.close || stopping) return AfterAnswer::close;
  return AfterAnswer::keepOpen;
}

// The method plays no part, so this is also true for a HEAD.
bool isStreamed(const HttpResponse& response) { return response.streamed && !bodyless(response); }

http::response<http::string_body> wholeAnswer(HttpResponse& response, const HttpRequest& request,
                                              bool keepAlive) {
  http::response<http::string_body> res{static_cast<http::status>(response.status),
                                        request.version};
  putHeaders(res, response);
  // The length is taken before the body is moved out, and a HEAD gets it too: for "ok" it reads
  // Content-Length 2 with no body behind it.
  if (!bodyless(response)) res.content_length(response.body.size());
  if (request.method != "HEAD" && !bodyless(response)) res.body() = std::move(response.body);
  res.keep_alive(keepAlive);
  return res;
}

// Requires `streamed` to be present, which isStreamed checks.
http::response<http::empty_body> streamedHead(const HttpResponse& response,
                                              const HttpRequest& request, bool keepAlive) {
  http::response<http::empty_body> res{static_cast<http::status>(response.status), request.version};
  putHeaders(res, response);
  res.content_length(response.streamed->length);
  res.keep_alive(keepAlive);
  return res;
}

// The status is 200 whatever the handler set. The stream's length is unknown, so HTTP/1.1 sends it
// chunked, while HTTP/1.0, which has no chunks, marks its end by closing.
http::response<http::empty_body> eventStreamHead(const HttpResponse& response, unsigned version) {
  http::response<http::empty_body> res{http::status::ok, version};
  putHeaders(res, response);
  if (version >= 11)
    res.chunked(true);
  else
    res.keep_alive(false);
  return res;
}

}  // namespace tarvo::wire

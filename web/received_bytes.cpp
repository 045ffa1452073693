// answerReceivedBytes (web/http_core.h): one connection's requests read and answered in memory,
// through the same steps as a served connection.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "web/http_core.h"
#include "web/http_wire.h"

namespace tarvo {
namespace {

namespace asio = boost::asio;
using namespace wire;

// Both directions of a connection in memory, for reading requests without a socket: reads take
// what the client sent and then end as when it closes its sending side; writes collect what the
// server says.
class BytePipe {
 public:
  explicit BytePipe(std::string_view received) : in_(received) {}

  template <typename Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    if (in_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    const size_t n = asio::buffer_copy(buffers, asio::buffer(in_.data(), in_.size()));
    in_.remove_prefix(n);
    return n;
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    const size_t before = out_.size();
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      asio::const_buffer b = *it;
      out_.append(static_cast<const char*>(b.data()), b.size());
    }
    return out_.size() - before;
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    return write_some(buffers, ec);
  }

  void say(std::string_view bytes) { out_.append(bytes); }
  std::string written() && { return std::move(out_); }

 private:
  std::string_view in_;
  std::string out_;
};

// The body of one request as a served connection reads it (http_core.cpp), without time limits;
// false when the client sent less than it announced.
bool readBody(BytePipe& pipe, beast::flat_buffer& buffer, RequestParser& parser,
              HttpHandler& handler, HttpRequest& request) {
  const BodyPolicy policy = handler.bodyPolicy(parser.get().method_string(), parser.get().target());
  if (refusedUnread(policy, parser)) {
    request.bodyCut = true;
    return true;
  }
  if (wantsContinue(parser)) pipe.say(kContinue);
  char chunk[kBodyChunk];
  while (!parser.is_done()) {
    offerChunk(parser, chunk);
    beast::error_code ec;
    http::read_some(pipe, buffer, parser, ec);
    if (ec && ec != http::error::need_buffer) return false;
    if (!takeChunk(parser, chunk, policy, request)) break;
  }
  return true;
}

// The next request the client sent, or its refusal; none when the client has left.
std::optional<Incoming> readRequest(BytePipe& pipe, beast::flat_buffer& buffer,
                                    HttpHandler& handler) {
  beast::error_code ec;
  if (buffer.size() == 0) {
    const size_t n = pipe.read_some(buffer.prepare(4096), ec);
    if (ec) return std::nullopt;
    buffer.commit(n);
  }
  RequestParser parser;
  limitParser(parser);
  HeaderReader headers(parser);
  for (;;) {
    HeaderReader::Progress progress = headers.parse(buffer);
    if (progress.refusal) return std::move(progress.refusal);
    if (progress.done) break;
    const size_t n = pipe.read_some(buffer.prepare(HeaderReader::readSize(buffer)), ec);
    if (ec) return std::nullopt;
    buffer.commit(n);
  }
  Incoming in = fromHeaders(parser, "127.0.0.1");
  if (!in.refusal && !readBody(pipe, buffer, parser, handler, in.request)) return std::nullopt;
  return in;
}

// Writes the answer, or only its head when its body would be produced or streamed while
// written; false when the connection would go on writing that body.
bool writeAnswer(BytePipe& pipe, HttpResponse& response, const HttpRequest& request,
                 bool keepAlive) {
  beast::error_code ec;
  if (streamsEvents(response, request)) {
    auto res = eventStreamHead(response, request.version);
    http::response_serializer<http::empty_body> serializer{res};
    http::write_header(pipe, serializer, ec);
    return false;
  }
  if (isStreamed(response)) {
    auto res = streamedHead(response, request, keepAlive);
    http::response_serializer<http::empty_body> serializer{res};
    http::write_header(pipe, serializer, ec);
    return request.method == "HEAD";
  }
  auto res = wholeAnswer(response, request, keepAlive);
  http::write(pipe, res, ec);
  return true;
}

}  // namespace

std::string answerReceivedBytes(HttpHandler& handler, std::string_view received) {
  BytePipe pipe(received);
  beast::flat_buffer buffer(kBufferLimit);
  for (;;) {
    std::optional<Incoming> in = readRequest(pipe, buffer, handler);
    if (!in) break;
    HttpResponse response =
        in->refusal ? std::move(*in->refusal) : answerSafely(handler, in->request);
    const AfterAnswer after = afterAnswer(*in, response, false);
    if (!writeAnswer(pipe, response, in->request, after == AfterAnswer::keepOpen)) break;
    if (after != AfterAnswer::keepOpen) break;
  }
  return std::move(pipe).written();
}

}  // namespace tarvo

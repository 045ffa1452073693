// What the server does to the process and to its connections' sockets on POSIX systems.

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include <atomic>
#include <thread>

#include "engine/app.h"
#include "testing/time_scale.h"
#include "web/http_core.h"
#include "web/server.h"

namespace tarvo {
namespace {

// Many systems start programs with a soft limit of 1024 descriptors, far below the hard one;
// the connection cap, not that default, must decide how many clients the server holds.
TEST(ListenerStartUp, RaisesTheOpenFileLimitToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 256)
    GTEST_SKIP() << "the hard limit (" << original.rlim_max << ") leaves nothing to raise";
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  App app(AppConfig{});
  auto server = HttpServer::listen("127.0.0.1:0", app, {});
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_EQ(now.rlim_cur, original.rlim_max);
}

// Answers every request with a streamed GiB handed out in 64 KiB pieces, counting what the core
// took from it.
class EndlessHandler : public HttpHandler {
 public:
  HttpResponse handle(const HttpRequest&) override {
    HttpResponse response;
    response.streamed = StreamedBody{.length = uint64_t{1} << 30, .next = [this] {
                                       taken += kPiece.size();
                                       return std::string_view(kPiece);
                                     }};
    return response;
  }
  bool mayBlock(const HttpRequest&) const override { return false; }
  BodyPolicy bodyPolicy(std::string_view, std::string_view) const override { return {}; }

  inline static const std::string kPiece = std::string(65536, 'e');
  std::atomic<uint64_t> taken{0};
};

// On loopback the kernel would give each connection megabytes of send buffer at once; a crowd
// of clients that ask for a large answer and never read it must not make the server copy that
// much into the kernel for each of them.
TEST(ListenerConnections, AClientThatDoesNotReadHasLittleQueuedForIt) {
  EndlessHandler handler;
  auto listening = HttpCore::listen("127.0.0.1:0", handler, {});
  ASSERT_TRUE(listening) << listening.error().message;
  auto core = std::move(*listening);
  core->start([](const Error& e) { ADD_FAILURE() << "serving failed: " << e.message; });

  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.open(asio::ip::tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect({asio::ip::make_address("127.0.0.1"), core->port()});
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  // Long enough for the server to fill whatever the kernel lets it queue.
  std::this_thread::sleep_for(scaled(500ms));
  EXPECT_LT(handler.taken.load(), uint64_t{512} << 10);
  socket.close();
  EXPECT_TRUE(core->shutdown(std::chrono::steady_clock::now() + 5s));
}

}  // namespace
}  // namespace tarvo

#include "platform/curl_driver_posix.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace tarvo {
namespace {

// How long one wait for socket activity may last. A hand-over or a stop request wakes the wait
// at once, and curl shortens it for its own timers; this only bounds an idle wait.
constexpr int kPollMs = 1000;
// The agent talks to two hosts at most (the site and its speed endpoint); a few idle
// connections each are plenty.
constexpr long kMaxConnects = 8;

// Why a finished transfer failed, or "" when it did not. Stopping at `keep` is our own doing.
std::string failureOf(const CurlTransfer& t, CURLcode rc) {
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.sink.full)) return "";
  return t.errorText[0] ? t.errorText : curl_easy_strerror(rc);
}

}  // namespace

CurlTransfer::~CurlTransfer() {
  if (easy) curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
}

// Stops the driver thread when the process exits, before libcurl's TLS library is torn down.
class CurlDriver::Closer {
 public:
  explicit Closer(CurlDriver* driver) : driver_(driver), owner_(getpid()) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() {
    // A forked child that exits has no driver thread to stop.
    if (driver_ && getpid() == owner_) driver_->close();
  }

 private:
  CurlDriver* driver_;
  pid_t owner_;
};

CurlDriver* CurlDriver::instance() {
  static CurlDriver* driver = []() -> CurlDriver* {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    CURLM* multi = curl_multi_init();
    if (!multi) return nullptr;
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxConnects);
    // Never destroyed: a caller on another thread may still wait on it while the process exits.
    auto* made = new CurlDriver(multi);
    // The thread takes no signal, so a stop signal always reaches the thread that waits for it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      made->thread_ = std::thread([made] { made->loop(); });
    } catch (const std::system_error&) {
      delete made;
      made = nullptr;
      curl_multi_cleanup(multi);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return made;
  }();
  // Made after curl_global_init, so its destructor runs before the exit handler that OpenSSL
  // registered there: every connection is closed while TLS still works.
  static Closer closer(driver);
  return driver;
}

void CurlDriver::run(const std::shared_ptr<CurlTransfer>& transfer, const std::stop_token& stop) {
  {
    std::lock_guard lock(mu_);
    if (closing_) {
      transfer->failure = kTransferCancelled;
      transfer->done = true;
      return;
    }
    incoming_.push_back(transfer);
    curl_multi_wakeup(multi_);
  }
  std::stop_callback cancel(stop, [this, transfer] {
    std::lock_guard lock(mu_);
    if (closing_ || transfer->done) return;
    cancels_.push_back(transfer);
    curl_multi_wakeup(multi_);
  });
  // Released before `cancel` is destroyed, which waits for a callback running on another thread.
  std::unique_lock lock(mu_);
  transfer->finished.wait(lock, [&] { return transfer->done; });
}

void CurlDriver::close() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    curl_multi_wakeup(multi_);
  }
  thread_.join();
}

void CurlDriver::loop() {
  std::unordered_map<CURL*, std::shared_ptr<CurlTransfer>> active;
  // Takes the handle out of the multi handle (a finished connection goes back to its cache),
  // then tells the caller. The caller's own reference keeps the transfer's data alive after.
  auto end = [&](CurlTransfer& t, std::string failure) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi_, t.easy);  // does nothing for a handle never added
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    {
      std::lock_guard lock(mu_);
      t.status = status;
      t.failure = std::move(failure);
      t.done = true;
    }
    t.finished.notify_all();
  };
  auto endActive = [&](CURL* easy, std::string failure) {
    auto it = active.find(easy);
    if (it == active.end()) return;  // already ended
    auto t = std::move(it->second);
    active.erase(it);
    end(*t, std::move(failure));
  };

  for (;;) {
    std::deque<std::shared_ptr<CurlTransfer>> adds, cancels;
    {
      std::lock_guard lock(mu_);
      if (closing_) break;
      adds.swap(incoming_);
      cancels.swap(cancels_);
    }
    for (auto& t : adds) {
      if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
        end(*t, "cannot start the HTTP client");
        continue;
      }
      active.emplace(t->easy, std::move(t));
    }
    for (auto& t : cancels) endActive(t->easy, kTransferCancelled);

    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;  // `msg` dies with the removal below
      CURLcode rc = msg->data.result;
      if (auto it = active.find(easy); it != active.end())
        endActive(easy, failureOf(*it->second, rc));
    }
    if (mc == CURLM_OK) mc = curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    if (mc != CURLM_OK) {
      // The multi handle itself failed: no transfer on it can go on. Pause before trying
      // again, so that a lasting failure does not spin.
      while (!active.empty()) endActive(active.begin()->first, curl_multi_strerror(mc));
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
  }

  // The process is exiting: whatever is still running or waiting is cut off.
  std::deque<std::shared_ptr<CurlTransfer>> waiting;
  {
    std::lock_guard lock(mu_);
    waiting.swap(incoming_);
    cancels_.clear();
  }
  for (auto& t : waiting) end(*t, kTransferCancelled);
  while (!active.empty()) endActive(active.begin()->first, kTransferCancelled);
  curl_multi_cleanup(multi_);
}

}  // namespace tarvo

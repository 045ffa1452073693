#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "engine/catalogue.h"
#include "engine/records.h"
#include "engine/subscriber_queue.h"
#include "engine/upload_receipt.h"

namespace tarvo {

class App;

// What a stage function returns. Absent lists are stored as empty lists; the score is limited
// to 0..100 when stored.
struct StageResult {
  std::string status{};  // "done", "warn" or "skipped"
  int64_t score = 0;
  std::string summary{};
  std::optional<std::vector<Metric>> metrics{};
  std::optional<std::vector<Finding>> findings{};
};

// A stage function runs on the scan thread. It reports through progress() and addSample(),
// watches the token if it should stop early on cancellation, and never holds the App lock
// while measuring.
using StageFunction = std::function<Result<StageResult>(App&, std::stop_token)>;

struct StageEntry {
  std::string key;
  StageFunction run;
};
// Catalogue keys paired with their stage functions, in catalogue order.
using StageTable = std::vector<StageEntry>;

struct AppConfig {
  std::string site;
  int64_t memoryMB = 256;
  int64_t diskMB = 256;
  std::vector<std::string> tests;  // output of splitTests
  StageTable stages;
  // The platform's own descriptions of the stages that name what it reads (its probe set's).
  StageDescriptions descriptions;
  // The administrator check; run anew at every use, never cached. Absent means "no".
  std::function<bool()> adminCheck;
  // Where reports are saved instead of the configuration directory's "TarvoPC" (tests).
  std::optional<std::filesystem::path> reportDir;
};

// A registration for the State's changes, made by App::subscribe(): its queue receives every
// change from then on, until the handle is dropped, which unregisters it. Move-only; the App
// that made it must outlive it.
class StateSubscription {
 public:
  StateSubscription() = default;
  ~StateSubscription();
  StateSubscription(StateSubscription&& other) noexcept;
  StateSubscription& operator=(StateSubscription&& other) noexcept;

  SubscriberQueue* operator->() const { return queue_.get(); }
  // The queue itself, which stays readable after the handle is dropped.
  const std::shared_ptr<SubscriberQueue>& queue() const { return queue_; }

 private:
  friend class App;
  StateSubscription(App& app, std::shared_ptr<SubscriberQueue> queue);
  void release();

  App* app_ = nullptr;
  std::shared_ptr<SubscriberQueue> queue_;
};

// The agent's one application object: the live State behind one lock, the subscribers that
// receive every change, the scan run and the browser results.
//
// Threads. Every public method may be called from any thread at any time, except:
//  - wantsStage() and targeted(), which read the selection of the scan being run: only the scan
//    thread (the stage functions) calls them, or any thread while no scan runs.
//  - startWithTests() and adminCheck() run the administrator check, which may take seconds (a
//    PowerShell query on Windows): call them from a worker, never from an I/O thread.
// Locking. The State and everything beside it are guarded by one mutex, held only for the
// length of one method: no method calls a stage function, a collector or the network while it
// holds it, and none waits for the scan except waitForScan() and the destructor, which hold no
// lock while waiting. Each change is serialised once under the lock and offered to every
// subscriber queue; a queue's waker runs under the lock and must only schedule work, never call
// back into App (see SubscriberQueue).
// Lifetime. App must outlive the Routes and the HTTP server that call it, every subscription it
// handed out and every thread that holds it; its destructor cancels a running scan and joins the
// scan thread.
class App {
 public:
  explicit App(AppConfig config);  // the idle agent
  ~App();                          // cancels a running scan and joins its thread
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- State hub -------------------------------------------------------------------------
  // The State serialised compactly; "" when it cannot be serialised.
  std::string snapshotJSON();
  // Registers a queue for every change from now on; dropping the handle unregisters it.
  [[nodiscard]] StateSubscription subscribe();
  size_t subscriberCount();

  void log(const std::string& level, const std::string& message);
  void beginStage(const std::string& key, const std::string& text);
  void progress(const std::string& key, int64_t percent, const std::string& text);
  // Ends the stage with the result's status, score (clamped to 0..100) and summary; its metrics
  // and findings replace the stage's when present.
  void finishStage(const std::string& key, StageResult result);
  void skipStage(const std::string& key, const std::string& summary);
  // Appends a telemetry sample (a value that is not finite is kept as 0); the newest 240 stay.
  void addSample(Sample sample);
  std::vector<Stage> stagesSnapshot();
  std::vector<Sample> samplesSnapshot();
  // The report of the last completed scan, when the State holds one.
  std::optional<Report> reportSnapshot();

  // --- Scan run --------------------------------------------------------------------------
  // Starts a scan on its own thread. Errors: "a scan is already running", and "the agent is
  // stopping" once shutdown() has been called. A stop() that comes while the start is still in
  // its administrator check cancels the scan being started.
  [[nodiscard]] Result<void> startWithTests(const std::vector<std::string>& tests);
  // Cancels the running scan, if any, or the one being started.
  void stop();
  // Refuses every later start and cancels the running scan: the agent is going away.
  void shutdown();
  // Waits until the scan thread, if any, has ended or the deadline passes; true when it ended.
  bool waitForScan(std::chrono::steady_clock::time_point deadline);
  bool wantsStage(const std::string& key) const;
  bool targeted() const { return targeted_; }

  // --- Report file -----------------------------------------------------------------------
  void saveReport(const Report& report);
  // The folder reports are saved in: the configured one, else the machine's.
  [[nodiscard]] Result<std::filesystem::path> reportFolder() const;

  // --- Browser results -------------------------------------------------------------------
  // A graphics or display result whose scanId names another scan than the State's is logged
  // and dropped; one without a scanId is stored.
  void setGPU(const BrowserGPU& gpu);
  void setDisplay(BrowserDisplay display);
  void setAudio(std::string heard, std::string device, std::string comment);
  bool hasGPU();
  bool hasDisplay();
  bool hasAudio();
  std::optional<BrowserGPU> gpuValue();
  std::optional<BrowserDisplay> displayValue();
  std::optional<BrowserAudio> audioValue();
  // Polls the condition every 200 ms until it holds (true), the token is cancelled (false) or
  // the limit passes (the condition's value at that moment).
  bool waitFor(std::stop_token token, std::chrono::milliseconds limit,
               const std::function<bool()>& condition);

  // --- Settings and data shared between stages -------------------------------------------
  const std::string& site() const { return config_.site; }
  int64_t memoryMB() const { return config_.memoryMB; }
  int64_t diskMB() const { return config_.diskMB; }
  // Seconds since the current scan's start, with fraction (sample times).
  double secondsSinceStart();
  void setSystem(Json system);
  void setCpuResults(double retention, double maxTemp);
  // The processor stage's last stored pair, read together; both 0 until it has run.
  struct CpuResults {
    double retention = 0;
    double maxTemp = 0;
  };
  CpuResults cpuResults();
  // Sets the State's "uploadUrl" to the receipt's url and logs the upload, while the report
  // with `reportId` is still the State's report; an upload that ends after a new scan has
  // started changes nothing. A receipt with a delete token is kept for removal and saved beside
  // the saved report, readable by the user alone, replacing an earlier upload's. Returns whether
  // the State took it.
  bool recordUpload(const std::string& reportId, UploadReceipt receipt);
  // The upload of the State's report that can be removed from the site, and its receipt file
  // ("" when the report was not saved).
  struct RemovableUpload {
    UploadReceipt receipt;
    std::filesystem::path file;
  };
  std::optional<RemovableUpload> removableUpload();
  // The site has removed the upload: its receipt file is deleted unless a later upload has
  // replaced it, and while it is still the State's upload the State's "uploadUrl" is cleared
  // and "Report removed from site" logged.
  void uploadRemoved(const RemovableUpload& removed);
  bool adminCheck() const;

 private:
  struct StageOutcome;
  friend class StateSubscription;
  void unsubscribe(const std::shared_ptr<SubscriberQueue>& queue);
  // Offers the snapshot to every subscriber without waiting; a full queue loses its oldest
  // entry, so a stalled page can never hold up a scan.
  void broadcastLocked();
  Stage* stageLocked(const std::string& key);
  int64_t overallLocked() const;
  void appendLogLocked(const std::string& level, const std::string& message);
  void trimLogLocked();

  // The scan thread: the report's head and the selection, each selected stage in order, then
  // the report completed, saved and handed to finishRun.
  void run(std::stop_token token);
  Report reportHead();
  bool runStages(std::stop_token token);  // false when the scan was cancelled
  void completeReport(Report& report, std::chrono::steady_clock::time_point runStart);
  [[nodiscard]] Result<StageResult> safeStage(std::stop_token token, const StageFunction& fn);
  void finishRun(std::optional<Report> report, std::optional<Error> error);

  const AppConfig config_;

  // Everything below is guarded by mu_.
  std::mutex mu_;
  State state_;
  std::vector<std::shared_ptr<SubscriberQueue>> subs_;
  std::optional<std::stop_source> cancel_;
  uint64_t stopCalls_ = 0;  // how many times stop() ran; a start compares it across its check
  bool shuttingDown_ = false;
  bool running_ = false;
  std::chrono::steady_clock::time_point started_{};
  std::string reportPath_;
  std::optional<RemovableUpload> upload_;  // the State's report's removable upload
  std::optional<BrowserGPU> gpu_;
  std::optional<BrowserDisplay> display_;
  std::optional<BrowserAudio> audio_;
  std::optional<Json> system_;
  double cpuRetention_ = 0;
  double cpuMaxTemp_ = 0;
  std::thread scanThread_;
  std::condition_variable scanEnded_;  // notified when running_ turns false

  // Set by the constructor (from the "tests" option) and by startWithTests while no scan runs,
  // so the scan thread reads them freely. Every start brings its own selection, so the option's
  // list is only kept, not used again.
  std::optional<std::set<std::string>> selected_;
  bool targeted_ = false;
  std::vector<std::string> initialTests_;
};

// The current time as a UTC stamp: RFC 3339, whole seconds, "Z".
std::string now();

// A new report id: 9 random bytes in URL-safe base64 (12 characters), or the clock in
// nanoseconds as decimal digits when the system gives no random bytes.
std::string newID();

// A dictionary value as text: "" for absent or null, the text itself, or Go's %v form.
std::string toStr(const Json* value);

}  // namespace tarvo

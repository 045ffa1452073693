#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvo {

// A dictionary of JSON values (the inventory's "system", the report's "environment").
// nlohmann's object keeps its keys in ascending byte order, which is the order we write.
using Json = nlohmann::json;

struct LogEntry {
  std::string at;
  std::string level;
  std::string message;
  bool operator==(const LogEntry&) const = default;
};

struct Metric {
  std::string label;
  std::string value;
  std::string unit;   // omitted when empty
  std::string state;  // omitted when empty; nothing fills it
  bool operator==(const Metric&) const = default;
};

struct Finding {
  std::string severity;  // "critical", "warn" or "info"
  std::string title;
  std::string detail;
  std::string fix;  // omitted when empty
  bool operator==(const Finding&) const = default;
};

struct Score {
  int64_t percent = 0;
  std::string grade;
  std::string verdict;
  bool pass = false;
  bool operator==(const Score&) const = default;
};

struct Sample {
  double t = 0, cpu = 0, temp = 0, disk = 0, net = 0, gpu = 0;
  std::string label;  // omitted when empty
  bool operator==(const Sample&) const = default;
};

struct Stage {
  std::string key;
  std::string label;
  std::string description;
  std::string icon;
  int64_t weight = 0;
  std::string status;
  int64_t progress = 0;
  int64_t score = 0;
  std::string summary;
  std::vector<Metric> metrics;
  std::vector<Finding> findings;
  std::string startedAt;   // omitted when empty
  std::string finishedAt;  // omitted when empty
  int64_t durationMs = 0;  // omitted when 0
  bool operator==(const Stage&) const = default;
};

struct Report {
  int64_t version = 1;
  std::string id;
  std::string createdAt;
  int64_t durationMs = 0;  // written even when 0
  std::string platform;
  std::string hostname;
  std::string os;
  bool admin = false;
  Score overall;
  std::vector<Stage> stages;
  Json system = Json::object();
  std::vector<Finding> findings;
  std::vector<Sample> samples;
  Json environment = Json::object();
  bool operator==(const Report&) const = default;
};

struct State {
  std::string startedAt;   // omitted when empty
  std::string finishedAt;  // omitted when empty
  std::string status = "idle";
  std::string stage;
  std::string current;
  int64_t percent = 0;
  int64_t elapsedMs = 0;
  std::vector<Stage> stages;
  std::optional<std::vector<LogEntry>> log;    // null until a scan starts or a result is posted
  std::optional<std::vector<Sample>> samples;  // null until the first scan
  std::optional<Report> report;                // omitted when absent
  std::string error;                           // omitted when empty
  std::string platform;
  bool admin = false;
  std::string uploadUrl;   // omitted when empty
  std::string reportPath;  // omitted when empty
  // The identity of the current or last scan, made anew at every start; omitted while idle.
  // The page tags its browser results with it, so a result from an earlier scan is known.
  std::string scanId;
};

// The bodies that the page posts back with its browser-side measurements.
struct BrowserGPU {
  double fps = 0, presentFps = 0;
  int64_t frames = 0;
  double seconds = 0, wallSeconds = 0, frameMs = 0;
  std::string renderer, vendor;
  double jitterMs = 0, p95Ms = 0;
  int64_t width = 0, height = 0, shaderIterations = 0, drawCalls = 0;
  bool throttled = false;
  std::string visibility, confidence, error;
  std::string scanId{};  // the State's scanId when the load began; empty from an older page
  bool operator==(const BrowserGPU&) const = default;
};

struct BrowserDisplay {
  int64_t width = 0, height = 0;
  double pixelRatio = 0, refreshHz = 0, fps = 0, jitterMs = 0;
  int64_t colorDepth = 0;
  bool measured = false;
  std::string visibility;
  std::string scanId{};  // the State's scanId when the timing began; empty from an older page
  bool operator==(const BrowserDisplay&) const = default;
};

struct BrowserAudio {
  std::string heard, device, comment;
  bool operator==(const BrowserAudio&) const = default;
};

// Helpers every stage function uses.
Finding finding(std::string severity, std::string title, std::string detail, std::string fix);
Metric metric(std::string label, std::string value);
Metric metricUnit(std::string label, std::string value, std::string unit);
std::string boolText(bool value);

}  // namespace tarvo

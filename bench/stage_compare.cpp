// Runs the measured stages' own loops side by side with reference tools on this machine and
// prints the ratios: the stages' processor loop against a plain C counting loop, the memory
// sweep and walk against a plain C sweep and walk, and the storage phases against fio with the
// same file size, block sizes, buffering and flush points. Also shows the generated code of the
// loops whose honesty the figures depend on. Run by hand on a quiet machine:
//   stage_compare [--rounds N] [--only cpu|memory|storage|code] [--memory-mb N] [--disk-mb N]
//                 [--dir PATH]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "engine/app.h"
#include "platform/processor_count.h"
#include "platform/system_info.h"
#include "stages/cpu.h"
#include "stages/memory.h"
#include "stages/storage.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

struct Settings {
  int rounds = 3;
  std::string only;
  int64_t memoryMB = 256;
  int64_t diskMB = 256;
  std::filesystem::path dir = tempDir();
};

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Other work on the machine only ever slows a run down, so the best of several runs is the
// steadiest estimate of what each side can do; the median shows how noisy the rounds were.
void row(const char* what, const std::vector<double>& stage, const std::vector<double>& reference,
         const char* goal, bool lowerIsBetter = false) {
  auto best = [&](const std::vector<double>& v) {
    return lowerIsBetter ? *std::min_element(v.begin(), v.end())
                         : *std::max_element(v.begin(), v.end());
  };
  double b = best(stage), rb = best(reference);
  double m = median(stage), rm = median(reference);
  std::printf(
      "  %-22s best: stage %12.3f reference %12.3f ratio %.3f | median ratio %.3f"
      "   (goal %s)\n",
      what, b, rb, rb > 0 ? b / rb : 0, rm > 0 ? m / rm : 0, goal);
}

// --- Generated code -------------------------------------------------------------------------

// The code of one function of this very program (the stage library is linked in whole).
std::string disassemble(const char* symbol) {
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return run(std::string("objdump -d --no-show-raw-insn -M intel --disassemble=") + symbol + " " +
             self + " 2>/dev/null | sed -n '/<" + symbol + ">:/,/^$/p'");
}

void inspectCode() {
  std::printf("== generated code\n");
  struct Loop {
    const char* name;
    const char* symbol;
  };
  const std::regex vector(R"(\b[xyz]mm\d+\b)");
  const std::regex call(R"(\bcall\b)");
  for (auto [name, symbol] : {Loop{"workChunk", "_ZN5tarvo9workChunkEv"},
                              Loop{"writeSweep", "_ZN5tarvo10writeSweepEPhmi"},
                              Loop{"readSweep", "_ZN5tarvo9readSweepEPKhmi"},
                              Loop{"dependentWalk", "_ZN5tarvo13dependentWalkEPKjm"}}) {
    std::string code = disassemble(symbol);
    bool vectorised = std::regex_search(code, vector);
    bool calls = std::regex_search(code, call);
    std::printf("-- %s: %s%s\n%s", name, vectorised ? "VECTOR REGISTERS " : "scalar ",
                calls ? "CALLS OUT" : "no calls", code.c_str());
  }
}

// --- Processor ------------------------------------------------------------------------------

void compareCpu(const Settings& s) {
  const int w = logicalProcessorCount();
  std::printf("== processor (%d logical processors, 2 s per run, %d rounds)\n", w, s.rounds);
  std::vector<double> single, singleRef, all, allRef;
  for (int r = 0; r < s.rounds; ++r) {
    single.push_back(benchmarkOps(std::stop_token{}, 1, 2s).value() / 1e6);
    singleRef.push_back(std::atof(run(std::string(TARVO_COUNT_LOOP) + " 1 2").c_str()) / 1e6);
    all.push_back(benchmarkOps(std::stop_token{}, w, 2s).value() / 1e6);
    allRef.push_back(
        std::atof(run(std::string(TARVO_COUNT_LOOP) + " " + std::to_string(w) + " 2").c_str()) /
        1e6);
    std::printf("  round %d: single %.3f, all %.3f\n", r + 1, single.back() / singleRef.back(),
                all.back() / allRef.back());
  }
  row("single-core Mops/s", single, singleRef, ">= 0.97");
  row("all-core Mops/s", all, allRef, ">= 0.95");
}

// --- Memory ---------------------------------------------------------------------------------

void compareMemory(const Settings& s) {
  std::printf("== memory (%lld MB buffer, 3 passes, 5,000,000-step walk, %d rounds)\n",
              static_cast<long long>(s.memoryMB), s.rounds);
  AppConfig config;
  config.memoryMB = s.memoryMB;
  MemoryStageOptions options;
  options.available = [] { return 0.0; };  // the requested size exactly, as for the reference
  options.installed = [] { return 0.0; };
  std::vector<double> bw, bwRef, lat, latRef;
  for (int r = 0; r < s.rounds; ++r) {
    // A fresh App per round, as a scan starts with a fresh log: each progress report
    // serialises the whole State, and a long log would make the harness slower than a scan's.
    App app(config);
    auto f = measureMemory(app, std::stop_token{}, options);
    if (!f) {
      std::printf("  stage failed: %s\n", f.error().message.c_str());
      return;
    }
    double refBw = 0, refLat = 0;
    unsigned long long refErrors = 0;
    std::string out =
        run(std::string(TARVO_MEMORY_SWEEP) + " " + std::to_string(s.memoryMB) + " 5000000");
    std::sscanf(out.c_str(), "%lf %lf %llu", &refBw, &refLat, &refErrors);
    bw.push_back(f->bandwidth);
    bwRef.push_back(refBw);
    lat.push_back(f->latencyNs);
    latRef.push_back(refLat);
    std::printf("  round %d: bandwidth %.3f, latency %.3f\n", r + 1, f->bandwidth / refBw,
                f->latencyNs / refLat);
  }
  row("bandwidth GB/s", bw, bwRef, "0.95 .. 1.3");
  row("latency ns/access", lat, latRef, "0.9 .. 1.1", /*lowerIsBetter=*/true);
}

// --- Storage --------------------------------------------------------------------------------

// One fio job on `file`, set up like the stage: pread/pwrite through the page cache (no
// O_DIRECT, and no cache drop before a job, since the stage reads what it just wrote), the
// file extended with ftruncate, uniform random blocks that may repeat. Returns the first job
// of its JSON report.
nlohmann::json fio(const std::string& file, int64_t mb, const std::string& args) {
  std::string out = run("fio --output-format=json --name=ref --filename=" + file +
                        " --size=" + std::to_string(mb) + "M --ioengine=psync --direct=0 " +
                        "--invalidate=0 --fallocate=truncate --randrepeat=0 --norandommap " + args +
                        " 2>/dev/null");
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("jobs") || j["jobs"].empty()) {
    std::printf("  fio failed: %s\n", args.c_str());
    return {};
  }
  return j["jobs"][0];
}

// Operations (or bytes) per second over the job's whole run time, which includes its fsync.
double perSecond(const nlohmann::json& job, const char* direction, const char* what) {
  if (job.is_null()) return 0;
  double ms = job.value("job_runtime", 0.0);
  double count = job[direction].value(what, 0.0);
  return ms > 0 ? count / (ms / 1000) : 0;
}

void compareStorage(const Settings& s) {
  std::printf("== storage (%lld MB file in %s, %d rounds)\n", static_cast<long long>(s.diskMB),
              s.dir.string().c_str(), s.rounds);
  AppConfig config;
  config.diskMB = s.diskMB;
  StorageStageOptions options;
  options.dir = s.dir;
  options.freeSpace = [](const std::filesystem::path&) { return 0.0; };
  options.diskHealth = [] { return std::vector<DiskHealth>{}; };

  const std::string file = (s.dir / "tarvo-fio-reference.bin").string();
  const int64_t mb = s.diskMB;
  // The stage's chunk pattern (13 i + 11) mod 256 repeats every 256 bytes, so fio can write
  // the same data and verify every block it reads back, as the stage does.
  std::string pattern = "0x";
  for (int i = 0; i < 256; ++i) pattern += format("%02x", (13 * i + 11) % 256);
  std::vector<double> w, wr, rd, rdr, rdPlain, rr, rrr, rw, rwr;
  for (int r = 0; r < s.rounds; ++r) {
    App app(config);
    auto f = measureStorage(app, std::stop_token{}, options);
    if (!f) {
      std::printf("  stage failed: %s\n", f.error().message.c_str());
      return;
    }
    std::filesystem::remove(file);
    // The stage's sequence: write 1 MiB chunks then flush, read back and verify, 20,000 random
    // 4 KiB reads, 5,000 random 4 KiB writes then flush; all through the page cache.
    auto jw = fio(file, mb, "--rw=write --bs=1M --end_fsync=1 --buffer_pattern=" + pattern);
    auto jr = fio(file, mb, "--rw=read --bs=1M --verify=pattern --verify_pattern=" + pattern);
    auto jp = fio(file, mb, "--rw=read --bs=1M");
    auto jrr = fio(file, mb, "--rw=randread --bs=4k --number_ios=20000");
    auto jrw = fio(file, mb, "--rw=randwrite --bs=4k --number_ios=5000 --end_fsync=1");
    std::filesystem::remove(file);
    w.push_back(f->writeMBps);
    wr.push_back(perSecond(jw, "write", "io_bytes") / 1048576);
    rd.push_back(f->readMBps);
    rdr.push_back(perSecond(jr, "read", "io_bytes") / 1048576);
    rdPlain.push_back(perSecond(jp, "read", "io_bytes") / 1048576);
    rr.push_back(f->randomReadIOPS);
    rrr.push_back(perSecond(jrr, "read", "total_ios"));
    rw.push_back(f->randomWriteIOPS);
    rwr.push_back(perSecond(jrw, "write", "total_ios"));
    std::printf("  round %d: write %.3f, read %.3f, random read %.3f, random write %.3f\n", r + 1,
                w.back() / wr.back(), rd.back() / rdr.back(), rr.back() / rrr.back(),
                rw.back() / rwr.back());
  }
  row("sequential write MB/s", w, wr, ">= 0.95");
  row("verified read MB/s", rd, rdr, ">= 0.95");
  row("  (fio read, no verify)", rd, rdPlain, "information");
  row("random 4K read IOPS", rr, rrr, ">= 0.95");
  row("random 4K write IOPS", rw, rwr, ">= 0.95");
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
  tarvo::Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--rounds")
      s.rounds = std::max(1, std::atoi(value.c_str()));
    else if (key == "--only")
      s.only = value;
    else if (key == "--memory-mb")
      s.memoryMB = std::atoll(value.c_str());
    else if (key == "--disk-mb")
      s.diskMB = std::atoll(value.c_str());
    else if (key == "--dir")
      s.dir = value;
  }
  auto want = [&](const char* part) { return s.only.empty() || s.only == part; };
  if (want("code")) tarvo::inspectCode();
  if (want("cpu")) tarvo::compareCpu(s);
  if (want("memory")) tarvo::compareMemory(s);
  if (want("storage")) tarvo::compareStorage(s);
  return 0;
}

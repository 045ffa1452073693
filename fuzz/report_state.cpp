// A saved report, or a State as the page receives it, read back with the record decoders and
// written again with the JSON writer. Whatever the input, a record that could be written must
// read back without a complaint, and from then on reading and writing changes nothing. (The
// first round may: a -0 is written as "-0" but reads back as the integer 0.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "engine/json_writer.h"
#include "engine/records.h"
#include "engine/records_decode.h"

namespace tarvo {

// The agent never reads a State back; its members are the records the decoders know, so this
// reads one the way a client of /api/state would.
void decodeFields(FieldDecoder& d, State& s) {
  d.field("startedAt", s.startedAt);
  d.field("finishedAt", s.finishedAt);
  d.field("status", s.status);
  d.field("stage", s.stage);
  d.field("current", s.current);
  d.field("percent", s.percent);
  d.field("elapsedMs", s.elapsedMs);
  d.field("stages", s.stages);
  if (const auto* v = d.find("log"); v && !v->is_null()) {
    if (auto e = decodeList(*v, s.log.emplace())) d.note(*e);
  }
  if (const auto* v = d.find("samples"); v && !v->is_null()) {
    if (auto e = decodeList(*v, s.samples.emplace())) d.note(*e);
  }
  if (const auto* v = d.find("report"); v && !v->is_null()) {
    if (auto e = decodeRecord(*v, s.report.emplace())) d.note(*e);
  }
  d.field("error", s.error);
  d.field("platform", s.platform);
  d.field("admin", s.admin);
  d.field("uploadUrl", s.uploadUrl);
  d.field("reportPath", s.reportPath);
  d.field("scanId", s.scanId);
}

namespace {

[[noreturn]] void broken(const char* typeName, const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s: %s\n", typeName, what, text.c_str());
  std::abort();
}

// Writes `record`, reads it back (which must succeed), writes that and reads it back again: the
// two readings must write the same text.
template <typename T>
void roundTrip(const T& record, const char* typeName, bool indented) {
  auto encoded = indented ? encodeIndented(record) : encodeCompact(record);
  if (!encoded) return;  // NaN or infinity: the caller logs it and keeps the old file
  auto readBack = [&](const std::string& text) {
    T out{};
    auto parsed = parseJson(text);
    if (!parsed) broken(typeName, "written text does not parse", text);
    if (auto e = decodeRecord(*parsed, out)) broken(typeName, e->message.c_str(), text);
    return out;
  };
  T first = readBack(*encoded);
  auto again = indented ? encodeIndented(first) : encodeCompact(first);
  if (!again) broken(typeName, "a record read back cannot be written", *encoded);
  T second = readBack(*again);
  auto third = indented ? encodeIndented(second) : encodeCompact(second);
  if (!third || *third != *again) broken(typeName, "reading back is no fixed point", *encoded);
}

}  // namespace
}  // namespace tarvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo;
  auto parsed = parseJson(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  // Decoding problems are reported, not fatal: what decoded is kept, as the readers do.
  Report report;
  (void)decodeRecord(*parsed, report);
  roundTrip(report, "Report", /*indented=*/true);
  State state;
  (void)decodeRecord(*parsed, state);
  roundTrip(state, "State", /*indented=*/false);
  return 0;
}

// One posted body for each of the browser results (/api/gpu, /api/display, /api/audio), decoded
// the way the agent's routes decode it: the first JSON value of the body, then decodeRecord. A
// record that decodes must also survive the JSON writer, since the agent keeps and reports it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "base/text_format.h"
#include "engine/json_writer.h"
#include "engine/records.h"
#include "engine/records_decode.h"

namespace tarvo {
namespace {

using nlohmann::json;

// The routes' reading of a request body that arrived whole, with their nesting limit.
[[nodiscard]] Result<json> firstValue(const std::string& body) {
  return firstJsonValue(body, "", 64);
}

template <typename T>
void decodeAndWrite(const json& value, const char* typeName) {
  T record{};
  if (decodeRecord(value, record)) return;  // the route answers 400
  auto encoded = encodeCompact(record);
  if (!encoded) return;
  T again{};
  auto reparsed = parseJson(*encoded);
  if (!reparsed || decodeRecord(*reparsed, again) || !(again == record)) {
    std::fprintf(stderr, "%s does not read back: %s\n", typeName, encoded->c_str());
    std::abort();
  }
}

}  // namespace
}  // namespace tarvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = tarvo::firstValue(std::string(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  tarvo::decodeAndWrite<tarvo::BrowserGPU>(*value, "BrowserGPU");
  tarvo::decodeAndWrite<tarvo::BrowserDisplay>(*value, "BrowserDisplay");
  tarvo::decodeAndWrite<tarvo::BrowserAudio>(*value, "BrowserAudio");
  return 0;
}

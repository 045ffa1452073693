#include "site/speed.h"

#include "platform/system_info.h"
#include "web/url_text.h"

namespace tarvo {

Result<SpeedPayload> SpeedPayload::make() {
  std::string block(kBlockSize, '\0');
  if (auto filled = cryptoRandom({reinterpret_cast<unsigned char*>(block.data()), block.size()});
      !filled)
    return fail("speed payload: " + filled.error().message);
  return SpeedPayload(std::make_shared<const std::string>(std::move(block)));
}

StreamedBody SpeedPayload::body(uint64_t length) const {
  // Each piece is the whole block (the core cuts the last one short), so every write hands the
  // socket a full MiB.
  return StreamedBody{.length = length,
                      .next = [block = block_]() -> std::string_view { return *block; }};
}

uint64_t requestedSpeedBytes(std::string_view target) {
  auto text = queryValue(target, "bytes");
  if (!text || text->empty() || text->size() > 9) return kSpeedDefaultBytes;
  uint64_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return kSpeedDefaultBytes;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n >= 1 && n <= kSpeedMaxBytes ? n : kSpeedDefaultBytes;
}

}  // namespace tarvo

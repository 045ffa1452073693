#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "web/http_message.h"

namespace tarvo {

// Bounds of the speed endpoint's transfers, in bytes.
inline constexpr uint64_t kSpeedDefaultBytes = 10'000'000;
inline constexpr uint64_t kSpeedMaxBytes = 100'000'000;

// The download body of the speed endpoint: any length cut from one block of random bytes made
// once at start. Random, because a compressing proxy on the way would turn a block of zeros
// into a few bytes and the measured rate into fiction. Copies share the block; any thread may
// use them.
class SpeedPayload {
 public:
  static constexpr size_t kBlockSize = 1 << 20;

  // Fills the block from the cryptographic source.
  [[nodiscard]] static Result<SpeedPayload> make();

  // A body of exactly `length` bytes that repeats the block; it holds no more than the block.
  StreamedBody body(uint64_t length) const;

 private:
  explicit SpeedPayload(std::shared_ptr<const std::string> block) : block_(std::move(block)) {}
  std::shared_ptr<const std::string> block_;
};

// The length a download asks for with "bytes=N": N when it is a decimal number from 1 to
// kSpeedMaxBytes, kSpeedDefaultBytes when the parameter is absent or anything else.
uint64_t requestedSpeedBytes(std::string_view target);

}  // namespace tarvo

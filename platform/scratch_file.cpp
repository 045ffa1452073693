/*
 * Hands an open scratch file from one owner to another and makes the random part of new names. The
 * handle alone marks ownership: a moved-from object holds kClosed, so its destructor closes
 * nothing.
 */
#include "platform/scratch_file.h"

#include <array>
#include <cstring>
#include <utility>

#include "platform/system_info.h"

namespace tarvo {

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first; overwriting its handle would leak it.
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::string randomNamePart() {
  std::array<unsigned char, 4> bytes{};
  uint32_t value = 0;
  if (cryptoRandom(bytes)) {
    std::memcpy(&value, bytes.data(), sizeof value);
  } else {
    // The random source failing is no reason to give up: collisions are retried anyway.
    static uint32_t fallback = 0x9e3779b9u;
    fallback = fallback * 1664525u + 1013904223u;
    value = fallback;
  }
  return std::to_string(value);
}

}  // namespace tarvo

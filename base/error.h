#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tarvo {

// The error value every operation returns beside its result. The message is what users see
// inside the agent's own texts, so it names the call that failed.
struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Builds "<call>: <system text>" from an errno value.
Error posixError(const std::string& call, int err);

}  // namespace tarvo

#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

// How an operation reports failure, one rule for the whole code base:
// - `Result<T>` (std::expected<T, Error>) when a failure means there is no value. Every function
//   returning one is [[nodiscard]]: GCC does not warn about a dropped std::expected by itself.
// - A value plus an error when the value is usable either way. Decoders fill what they could
//   and return std::optional<Error> with the first problem (decodeRecord, decodeList); records
//   keep an error member beside their data (ProcessOutput::error beside the child's output,
//   HttpAnswer::bodyError beside the bytes that came before the body broke off).
// - Operating-system errors become an Error where they happen and name the failed call
//   ("open /tmp/x: No such file or directory"): posixFailure below, windowsFailure on Windows.

namespace tarvo {

// The error value every operation returns beside its result. The message is what users see
// inside the agent's own texts, so it names the call that failed.
struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Builds "<call>: <system text>" from an errno value.
Error posixError(const std::string& call, int err);

// The failed POSIX call `call` as a Result's error: "<call>: <system text>", or
// "<call> <subject>: <system text>" with the file or address it worked on.
//
// The error number defaults to errno, read where the helper is called, so call it right after
// the failing call. The texts are views and are joined only inside, once errno has been read:
// the parameters are initialised in an unspecified order, so a text built in the argument list
// (and the allocation that comes with it) could change errno before the default reads it. Pass
// texts that already exist (a literal, a std::string, a path's native()), or read errno into a
// variable first and pass it.
[[nodiscard]] inline std::unexpected<Error> posixFailure(std::string_view call, int err = errno) {
  return std::unexpected(posixError(std::string(call), err));
}
[[nodiscard]] inline std::unexpected<Error> posixFailure(std::string_view call,
                                                         std::string_view subject,
                                                         int err = errno) {
  std::string text(call);
  text += ' ';
  text += subject;
  return std::unexpected(posixError(text, err));
}

}  // namespace tarvo

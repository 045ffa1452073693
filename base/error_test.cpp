/*
 * Pins the texts posixFailure produces: the call, a blank and the subject when one is passed, a
 * colon, then the system's words for the error number, which comes from the argument or else from
 * errno.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvo {
namespace {

TEST(PosixFailure, NamesTheCallItsSubjectAndTheSystemText) {
  auto text = [](int err) { return std::string(std::strerror(err)); };
  std::string path = "/tmp/x";
  EXPECT_EQ(posixFailure("poll", EINTR).error().message, "poll: " + text(EINTR));
  EXPECT_EQ(posixFailure("open", path, ENOENT).error().message, "open /tmp/x: " + text(ENOENT));
  // An empty subject still gets its blank, as "setenv " + name always did.
  EXPECT_EQ(posixFailure("setenv", std::string(), EINVAL).error().message,
            "setenv : " + text(EINVAL));
}

TEST(PosixFailure, TakesErrnoAtTheCallWhenNoNumberIsGiven) {
  std::string path = "/tmp/x";
  // Each errno value is set directly before its call, and the expected texts are built only after
  // both errors exist, since library calls in between may overwrite errno.
  errno = EACCES;
  Error plain = posixFailure("getrandom").error();
  errno = ENOSPC;
  Error withSubject = posixFailure("write", path).error();
  EXPECT_EQ(plain.message, "getrandom: " + std::string(std::strerror(EACCES)));
  EXPECT_EQ(withSubject.message, "write /tmp/x: " + std::string(std::strerror(ENOSPC)));
}

}  // namespace
}  // namespace tarvo

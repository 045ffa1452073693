#include <windows.h>

#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/https_client.h"
#include "platform/windows_text.h"

namespace tarvo {
namespace {

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::string lastError(const char* call) {
  DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_TIMEOUT || code == ERROR_WINHTTP_OPERATION_CANCELLED)
    return "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
  return windowsError(call, code).message;
}

}  // namespace

std::expected<PostAnswer, PostError> httpPost(const std::string& url,
                                              const std::string& contentType,
                                              const std::string& body,
                                              std::chrono::milliseconds limit, size_t maxBody) {
  auto noAnswer = [&](const std::string& why) {
    return std::unexpected(PostError{false, "Post \"" + url + "\": " + why});
  };
  std::wstring wideUrl = toWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts))
    return std::unexpected(PostError{true, "parse \"" + url + "\": invalid URL"});
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return noAnswer("unsupported protocol scheme");
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Handle session{WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h)  // before Windows 8.1, or where automatic proxy is not offered
    session.h = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h) return noAnswer(lastError("WinHttpOpen"));
  int ms = static_cast<int>(limit.count());
  WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
  Handle connection{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
  if (!connection.h) return noAnswer(lastError("WinHttpConnect"));
  Handle request{
      WinHttpOpenRequest(connection.h, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)};
  if (!request.h) return noAnswer(lastError("WinHttpOpenRequest"));
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);

  // WinHTTP limits each step, not the whole exchange; a watchdog closes the request when the
  // overall limit passes, which makes the pending call fail at once.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, expired = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return done; })) {
      expired = true;
      WinHttpCloseHandle(request.h);
    }
  });
  auto finish = [&] {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    if (expired) request.h = nullptr;  // already closed by the watchdog
  };

  std::wstring headers = L"Content-Type: " + toWide(contentType);
  std::string failure;
  PostAnswer answer;
  if (!WinHttpSendRequest(request.h, headers.c_str(), static_cast<DWORD>(-1),
                          const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                          static_cast<DWORD>(body.size()), 0)) {
    failure = lastError("WinHttpSendRequest");
  } else if (!WinHttpReceiveResponse(request.h, nullptr)) {
    failure = lastError("WinHttpReceiveResponse");
  } else {
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    answer.status = static_cast<int>(status);
    char chunk[4096];
    while (answer.body.size() < maxBody) {
      DWORD want = static_cast<DWORD>(std::min(sizeof chunk, maxBody - answer.body.size()));
      DWORD got = 0;
      if (!WinHttpReadData(request.h, chunk, want, &got)) {
        failure = lastError("WinHttpReadData");
        break;
      }
      if (got == 0) break;
      answer.body.append(chunk, got);
    }
  }
  finish();
  if (expired)
    return noAnswer("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  if (!failure.empty()) return noAnswer(failure);
  return answer;
}

}  // namespace tarvo

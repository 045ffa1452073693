#include <windows.h>

#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/https_client.h"
#include "platform/windows_text.h"

namespace tarvo {
namespace {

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

  // WinHTTP limits each step, not the whole exchange, and a blocked call is not reliably
  // woken on every system; so the exchange runs on a thread of its own and this call waits for
  // it at most `limit`. When the limit passes the request handle is closed, which makes the
  // pending call fail at once, and the thread is left to finish by itself.
  struct Exchange {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, abandoned = false, requestClosed = false;
    HINTERNET session = nullptr, connection = nullptr, request = nullptr;
    std::string failure;
    PostAnswer answer;
  };
  auto x = std::make_shared<Exchange>();
  auto work = [x, host, path, secure = parts.nScheme == INTERNET_SCHEME_HTTPS, port = parts.nPort,
               headers = L"Content-Type: " + toWide(contentType), body, maxBody,
               ms = static_cast<int>(limit.count())] {
    auto step = [&]() -> std::string {
      HINTERNET session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (!session)  // before Windows 8.1, or where automatic proxy is not offered
        session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
      if (!session) return lastError("WinHttpOpen");
      WinHttpSetTimeouts(session, ms, ms, ms, ms);
      HINTERNET connection = WinHttpConnect(session, host.c_str(), port, 0);
      HINTERNET request =
          connection
              ? WinHttpOpenRequest(connection, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)
              : nullptr;
      {
        std::lock_guard lock(x->mu);
        x->session = session;
        x->connection = connection;
        x->request = request;
        if (x->abandoned) return "abandoned";
      }
      if (!connection) return lastError("WinHttpConnect");
      if (!request) return lastError("WinHttpOpenRequest");
      DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
      WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
      if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1),
                              const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                              static_cast<DWORD>(body.size()), 0))
        return lastError("WinHttpSendRequest");
      if (!WinHttpReceiveResponse(request, nullptr)) return lastError("WinHttpReceiveResponse");
      DWORD status = 0, size = sizeof status;
      WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
      PostAnswer answer;
      answer.status = static_cast<int>(status);
      char chunk[4096];
      while (answer.body.size() < maxBody) {
        DWORD want = static_cast<DWORD>(std::min(sizeof chunk, maxBody - answer.body.size()));
        DWORD got = 0;
        if (!WinHttpReadData(request, chunk, want, &got)) return lastError("WinHttpReadData");
        if (got == 0) break;
        answer.body.append(chunk, got);
      }
      std::lock_guard lock(x->mu);
      x->answer = std::move(answer);
      return "";
    };
    std::string failure = step();
    std::lock_guard lock(x->mu);
    x->failure = std::move(failure);
    x->done = true;
    // The request handle may have been closed already by a waiter that gave up.
    if (x->request && !x->requestClosed) WinHttpCloseHandle(x->request);
    if (x->connection) WinHttpCloseHandle(x->connection);
    if (x->session) WinHttpCloseHandle(x->session);
    x->cv.notify_all();
  };
  std::thread(std::move(work)).detach();

  std::unique_lock lock(x->mu);
  if (!x->cv.wait_for(lock, limit, [&] { return x->done; })) {
    x->abandoned = true;
    if (x->request) {
      WinHttpCloseHandle(x->request);
      x->requestClosed = true;
    }
    return noAnswer("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  }
  if (!x->failure.empty()) return noAnswer(x->failure);
  return std::move(x->answer);
}

}  // namespace tarvo

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/https_client.h"
#include "platform/windows_text.h"

namespace tarvo {
namespace {

constexpr const char* kCancelled = "context canceled";
constexpr const char* kDeadline =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
constexpr DWORD kChunk = 64 * 1024;

std::string lastError(const char* call) {
  DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_TIMEOUT || code == ERROR_WINHTTP_OPERATION_CANCELLED) return kDeadline;
  return windowsError(call, code).message;
}

// The one session whose connection pool every exchange shares. Opened on first success and
// never closed: an abandoned exchange may still be using it when the process exits.
HINTERNET sharedSession(std::string& failure) {
  static std::mutex mu;
  static HINTERNET session = nullptr;
  std::lock_guard lock(mu);
  if (!session) {
    session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)  // before Windows 8.1, or where automatic proxy is not offered
      session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) failure = lastError("WinHttpOpen");
  }
  return session;
}

// What the worker and the waiting caller share; the worker may outlive the caller.
struct Exchange {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false, abandoned = false, requestClosed = false;
  HINTERNET connection = nullptr, request = nullptr;
  std::string failure;
  HttpAnswer answer;  // status as soon as it is known, then the body as it comes
};

}  // namespace

std::expected<HttpAnswer, HttpError> httpExchange(HttpExchange request) {
  const std::string& url = request.url;
  const bool post = request.method == "POST";
  auto noAnswer = [&](const std::string& why) {
    return std::unexpected(
        HttpError{false, methodWord(request.method) + " \"" + url + "\": " + why});
  };
  std::wstring wideUrl = toWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts))
    return std::unexpected(HttpError{true, "parse \"" + url + "\": invalid URL"});
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return noAnswer("unsupported protocol scheme");
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  if (request.stop.stop_requested()) return noAnswer(kCancelled);
  std::string failure;
  HINTERNET session = sharedSession(failure);
  if (!session) return noAnswer(failure);

  // WinHTTP limits each step, not the whole exchange, and a blocked call is not reliably
  // woken on every system; so the exchange runs on a thread of its own and this call waits for
  // it at most `limit`, or until a stop request. Then the request handle is closed, which makes
  // the pending call fail at once, and the thread is left to finish by itself.
  auto x = std::make_shared<Exchange>();
  // Header lines in WinHTTP's form: each ends in CR LF.
  std::wstring headerLines;
  if (post) headerLines += L"Content-Type: " + toWide(request.contentType) + L"\r\n";
  if (!request.authorization.empty())
    headerLines += L"Authorization: " + toWide(request.authorization) + L"\r\n";
  auto work = [x, session, host, path, post, verb = toWide(request.method),
               secure = parts.nScheme == INTERNET_SCHEME_HTTPS, port = parts.nPort,
               headers = std::move(headerLines), body = std::move(request.body),
               keep = request.keep, readToEnd = request.readToEnd,
               ms = static_cast<int>(request.limit.count())] {
    auto step = [&]() -> std::string {
      HINTERNET connection = WinHttpConnect(session, host.c_str(), port, 0);
      HINTERNET req = connection
                          ? WinHttpOpenRequest(connection, verb.c_str(), path.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                               secure ? WINHTTP_FLAG_SECURE : 0)
                          : nullptr;
      {
        std::lock_guard lock(x->mu);
        x->connection = connection;
        x->request = req;
        if (x->abandoned) return "abandoned";
      }
      if (!connection) return lastError("WinHttpConnect");
      if (!req) return lastError("WinHttpOpenRequest");
      WinHttpSetTimeouts(req, ms, ms, ms, ms);
      DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
      WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
      const wchar_t* extra = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
      DWORD extraLength = headers.empty() ? 0 : static_cast<DWORD>(-1);
      BOOL sent =
          post ? WinHttpSendRequest(req, extra, extraLength, const_cast<char*>(body.data()),
                                    static_cast<DWORD>(body.size()),
                                    static_cast<DWORD>(body.size()), 0)
               : WinHttpSendRequest(req, extra, extraLength, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
      if (!sent) return lastError("WinHttpSendRequest");
      if (!WinHttpReceiveResponse(req, nullptr)) return lastError("WinHttpReceiveResponse");
      DWORD status = 0, size = sizeof status;
      WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
      {
        std::lock_guard lock(x->mu);
        x->answer.status = static_cast<int>(status);
      }
      std::vector<char> chunk(kChunk);
      for (size_t kept = 0;;) {
        size_t room = keep - kept;
        if (!readToEnd && room == 0) break;
        DWORD want = readToEnd ? kChunk : static_cast<DWORD>(std::min<size_t>(kChunk, room));
        DWORD got = 0;
        if (!WinHttpReadData(req, chunk.data(), want, &got)) return lastError("WinHttpReadData");
        if (got == 0) break;
        size_t take = std::min<size_t>(got, room);
        std::lock_guard lock(x->mu);
        x->answer.body.append(chunk.data(), take);
        x->answer.bodyBytes += got;
        kept += take;
      }
      return "";
    };
    std::string failure = step();
    std::lock_guard lock(x->mu);
    x->failure = std::move(failure);
    x->done = true;
    // The request handle may have been closed already by a waiter that gave up.
    if (x->request && !x->requestClosed) WinHttpCloseHandle(x->request);
    if (x->connection) WinHttpCloseHandle(x->connection);
    x->cv.notify_all();
  };
  std::thread(std::move(work)).detach();

  std::unique_lock lock(x->mu);
  if (!x->cv.wait_for(lock, request.stop, request.limit, [&] { return x->done; })) {
    x->abandoned = true;
    if (x->request) {
      WinHttpCloseHandle(x->request);
      x->requestClosed = true;
    }
    std::string why = request.stop.stop_requested() ? kCancelled : kDeadline;
    if (x->answer.status == 0) return noAnswer(why);
    HttpAnswer partial = x->answer;
    partial.bodyError = why;
    return partial;
  }
  if (!x->failure.empty()) {
    if (x->answer.status == 0) return noAnswer(x->failure);
    x->answer.bodyError = x->failure;
  }
  return std::move(x->answer);
}

}  // namespace tarvo

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/text_format.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

// Closes a handle when it goes out of scope.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  HANDLE release() { return std::exchange(h, nullptr); }
};

// The jobs (or, without a job, the processes) of the children that streamProcess calls wait for;
// an entry leaves the set before its handle is closed.
std::mutex runningMu;
std::set<std::pair<HANDLE, bool>> running;  // handle, is a job

struct RunningChild {
  std::pair<HANDLE, bool> entry;
  RunningChild(HANDLE h, bool isJob) : entry(h, isJob) {
    std::lock_guard lock(runningMu);
    running.insert(entry);
  }
  ~RunningChild() {
    std::lock_guard lock(runningMu);
    running.erase(entry);
  }
};

std::optional<std::wstring> wideEnv(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> splitList(const std::wstring& list) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring part = list.substr(start, end - start);
    // PATH entries may be quoted ("C:\Program Files\x").
    if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"')
      part = part.substr(1, part.size() - 2);
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// The full path of `name` found through PATH (and PATHEXT when the name has no extension), the
// way a shell finds it. CreateProcessW's own search would look in the system folders first.
[[nodiscard]] Result<std::wstring> lookPath(const std::string& name) {
  std::wstring file = toWide(name);
  size_t base = file.find_last_of(L"\\/:");
  base = base == std::wstring::npos ? 0 : base + 1;
  std::vector<std::wstring> exts;
  if (file.find(L'.', base) == std::wstring::npos) {
    exts = splitList(wideEnv(L"PATHEXT").value_or(L".COM;.EXE;.BAT;.CMD"));
  } else {
    exts.push_back(L"");
  }
  auto find = [&](const std::wstring& stem) -> std::optional<std::wstring> {
    for (const auto& ext : exts)
      if (isFile(stem + ext)) return stem + ext;
    return std::nullopt;
  };
  if (base > 0) {
    if (auto found = find(file)) return *found;
    return fail("exec: \"" + name + "\": file does not exist");
  }
  for (const auto& dir : splitList(wideEnv(L"PATH").value_or(L""))) {
    std::wstring stem = dir;
    if (stem.back() != L'\\' && stem.back() != L'/') stem += L'\\';
    if (auto found = find(stem + file)) return *found;
  }
  return fail("exec: \"" + name + "\": executable file not found in %PATH%");
}

std::wstring commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return toWide(quoteWindowsArgs(all));
}

// The pipe's reader thread hands what it reads to the calling thread through this queue, so the
// caller's callback never runs on another thread or after the call has returned. Shared with the
// reader, because after a time-out the reader may be left to finish on its own.
struct Reader {
  HANDLE pipe = nullptr;  // owned by the reader thread, which closes it
  std::mutex mu;
  std::condition_variable changed;
  // Everything below is guarded by mu.
  std::deque<std::string> pieces;  // at most kQueuedPieces, so a fast child waits for the caller
  bool ended = false;              // the pipe is closed: every writer has gone
  bool abandoned = false;          // the caller has returned; the reader drops what it reads
};

constexpr size_t kQueuedPieces = 4;

void readAll(const std::shared_ptr<Reader>& r) {
  char buf[65536];
  DWORD got = 0;
  // A zero-byte read is not the end; ReadFile fails with ERROR_BROKEN_PIPE once every holder of
  // the write end has closed it.
  while (ReadFile(r->pipe, buf, sizeof buf, &got, nullptr)) {
    if (got == 0) continue;
    std::unique_lock lock(r->mu);
    r->changed.wait(lock, [&] { return r->pieces.size() < kQueuedPieces || r->abandoned; });
    if (r->abandoned) continue;  // keep draining, so no writer blocks on a full pipe
    r->pieces.emplace_back(buf, got);
    r->changed.notify_all();
  }
  CloseHandle(r->pipe);
  std::lock_guard lock(r->mu);
  r->ended = true;
  r->changed.notify_all();
}

DWORD millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 1'000'000'000));
}

}  // namespace

ProcessEnd streamProcess(std::chrono::milliseconds limit, const std::string& program,
                         const std::vector<std::string>& args, const OutputChunks& onOutput) {
  const auto deadline = Clock::now() + limit;

  auto path = lookPath(program);
  if (!path) return {path.error()};
  std::wstring cmd = commandLine(program, args);

  // The pipe's write end and the null device become inheritable, but only these two handles are
  // handed to this child through an explicit list, so a child started by another thread at the
  // same moment never inherits them.
  HANDLE rawRead = nullptr, rawWrite = nullptr;
  if (!CreatePipe(&rawRead, &rawWrite, nullptr, 0))
    return {windowsError("CreatePipe", GetLastError())};
  Handle readEnd(rawRead), writeEnd(rawWrite);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul.h) return {windowsError("open NUL", GetLastError())};
  if (!SetHandleInformation(writeEnd.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return {windowsError("SetHandleInformation", GetLastError())};

  HANDLE inherited[2] = {nul.h, writeEnd.h};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return {windowsError("InitializeProcThreadAttributeList", GetLastError())};
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr))
    return {windowsError("UpdateProcThreadAttribute", GetLastError())};

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = writeEnd.h;
  si.StartupInfo.hStdError = writeEnd.h;
  si.lpAttributeList = attrs;

  // The child starts suspended so that it is inside the job before it can start anything.
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path->c_str(), cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    DWORD err = GetLastError();  // before building the message, which allocates
    return {windowsError("CreateProcessW " + program, err)};
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  writeEnd.reset();
  nul.reset();

  // Closing the job's last handle kills whatever is still in it, so no descendant outlives
  // the call, even when the agent itself dies. Where a job cannot be had, a time-out still
  // ends the child itself.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info) ||
        !AssignProcessToJobObject(job.h, process.h))
      job.reset();
  }
  // Declared after the handles, so it leaves the set before they close.
  RunningChild registered(job.h ? job.h : process.h, job.h != nullptr);
  ResumeThread(thread.h);

  auto reader = std::make_shared<Reader>();
  reader->pipe = readEnd.release();
  std::thread readerThread(readAll, reader);

  // Hands the pieces over until the pipe closes or the limit passes.
  bool ended = false;
  auto takePiece = [&]() -> std::optional<std::string> {
    std::unique_lock lock(reader->mu);
    if (!reader->changed.wait_until(lock, deadline,
                                    [&] { return !reader->pieces.empty() || reader->ended; }))
      return std::nullopt;
    if (reader->pieces.empty()) {
      ended = true;
      return std::nullopt;
    }
    std::string piece = std::move(reader->pieces.front());
    reader->pieces.pop_front();
    reader->changed.notify_all();
    return piece;
  };
  // Ends the child and lets the reader go, whatever way the call leaves.
  auto abandon = [&] {
    if (job.h) {
      TerminateJobObject(job.h, 1);
    } else {
      TerminateProcess(process.h, 1);
    }
    {
      std::lock_guard lock(reader->mu);
      reader->abandoned = true;
      reader->changed.notify_all();
    }
    // The pipe closes once the killed processes are gone. A process outside the job could
    // still hold it; then the reader is left to end by itself.
    std::unique_lock lock(reader->mu);
    bool done =
        reader->changed.wait_for(lock, std::chrono::seconds(2), [&] { return reader->ended; });
    lock.unlock();
    if (done) {
      readerThread.join();
    } else {
      readerThread.detach();
    }
  };
  try {
    while (auto piece = takePiece()) onOutput(*piece);
  } catch (...) {
    abandon();
    throw;
  }

  bool exited = ended && WaitForSingleObject(process.h, millisUntil(deadline)) == WAIT_OBJECT_0;
  if (!exited) {
    abandon();
    return {Error{program + " timed out"}, true};
  }
  readerThread.join();

  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code))
    return {windowsError("GetExitCodeProcess", GetLastError())};
  if (code != 0) return {Error{format("exit status %lu", static_cast<unsigned long>(code))}};
  return {};
}

void stopRunningChildren() {
  std::lock_guard lock(runningMu);
  for (auto [handle, isJob] : running) {
    if (isJob) {
      TerminateJobObject(handle, 1);
    } else {
      TerminateProcess(handle, 1);
    }
  }
}

void startDetached(const std::string& program, const std::vector<std::string>& args) {
  auto path = lookPath(program);
  if (!path) return;
  std::wstring cmd = commandLine(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path->c_str(), cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &si, &pi))
    return;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

std::optional<std::string> environmentVariable(const std::string& name) {
  auto value = wideEnv(toWide(name).c_str());
  if (!value) return std::nullopt;
  return toUtf8(*value);
}

Result<void> setEnvironmentVariable(const std::string& name,
                                    const std::optional<std::string>& value) {
  std::wstring wide = value ? toWide(*value) : std::wstring();
  if (!SetEnvironmentVariableW(toWide(name).c_str(), value ? wide.c_str() : nullptr))
    return windowsFailure("SetEnvironmentVariableW", name);
  return {};
}

}  // namespace tarvo

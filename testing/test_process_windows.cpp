/*
 * Implements the process helpers with Win32 calls, converting between the wide text those calls
 * use and the callers' UTF-8.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/process.h"
#include "platform/windows_text.h"
#include "testing/test_process.h"

namespace tarvo {

std::vector<std::string> programArguments(int, char**) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  // Index 0 is the program name, so copying starts at 1; a null result from the split leaves the
  // list empty.
  for (int i = 1; wide && i < n; ++i) args.push_back(toUtf8(wide[i]));
  if (wide) LocalFree(wide);
  return args;
}

Result<long long> startCopyOfSelf(const std::vector<std::string>& args) {
  wchar_t self[MAX_PATH * 4];
  DWORD len = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  // A length equal to the buffer size means the path was cut short, so it is refused just as 0 is.
  if (len == 0 || len >= std::size(self)) return windowsFailure("GetModuleFileNameW");
  std::vector<std::string> all{toUtf8(self)};
  all.insert(all.end(), args.begin(), args.end());
  // CreateProcessW may write into its command line, so it needs this modifiable string.
  std::wstring cmd = toWide(quoteWindowsArgs(all));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // These handles reach the child only because CreateProcessW is also told to inherit handles (the
  // TRUE below).
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return windowsFailure("CreateProcessW");
  // Closing the handles does not end the child; the caller gets only its id.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long long>(pi.dwProcessId);
}

long long currentProcessId() { return static_cast<long long>(GetCurrentProcessId()); }

bool processRunning(long long pid) {
  HANDLE h =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  // A process handle is signalled once the process ends, so a zero wait that times out means it
  // still runs. Opening it proves less: an ended process can be opened while another handle to it
  // remains.
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

}  // namespace tarvo

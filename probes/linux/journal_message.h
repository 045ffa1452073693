#pragma once

#include <string_view>

namespace tarvo {

// What a serious journal message says about the hardware, by the words the kernel (and, for
// machine checks, the daemons that decode them) write. Which messages are asked is the
// caller's choice: only kernel messages, so an application that prints "Oops" or "I/O error"
// about its own affairs is not taken for a crash or a failing disk.
//
// Every test is a plain scan, linear in the message's length, since kernel messages can be
// tens of KiB long. A pattern that spans words ("ata1.00: ... failed") holds only within one
// line of the message.
struct JournalMessageKinds {
  // "mce:", "machine check", "hardware error" or "EDAC", in any case.
  bool machineCheck = false;
  // In any case: "I/O error", "blk_update_request", "critical medium error", "EXT4-fs error",
  // "BTRFS error", "BTRFS critical"; an ATA port ("ata3:", "ata1.00:" after a word boundary)
  // followed on its line by "error" or "failed"; "nvme" followed by "timeout" or "error"; "XFS "
  // followed by "error" or "corrupt".
  bool diskError = false;
  // Exactly as written: "Kernel panic", "Oops", "BUG:", "kernel BUG at", "general protection
  // fault".
  bool kernelCrash = false;
  // Exactly as written: "Killed process", which the out-of-memory killer writes once for each
  // process it ends (after "Out of memory: " or "Memory cgroup out of memory: " on current
  // kernels, on a line of its own on older ones).
  bool oomKill = false;
};

JournalMessageKinds classifyJournalMessage(std::string_view message);

}  // namespace tarvo

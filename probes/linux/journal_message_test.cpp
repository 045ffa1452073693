#include "probes/linux/journal_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

TEST(ClassifyJournalMessage, KindsByTheKernelsWords) {
  struct Case {
    std::string message;
    bool machineCheck, diskError, kernelCrash;
  };
  const std::vector<Case> cases = {
      // Machine checks, in any case.
      {"mce: [Hardware Error]: Machine check events logged", true, false, false},
      {"EDAC MC0: 1 CE memory read error on CPU_SrcID#0", true, false, false},
      {"edac sbridge: ...", true, false, false},
      {"MCE: cpu 3", true, false, false},
      {"mce 3", false, false, false},
      // Disk faults.
      {"blk_update_request: I/O error, dev sda, sector 2048", false, true, false},
      {"Buffer I/O ERROR on dev sdb1", false, true, false},
      {"sd 0:0:0:0: [sda] Critical Medium Error", false, true, false},
      {"EXT4-fs error (device nvme0n1p2): ext4_find_entry:1683", false, true, false},
      {"BTRFS critical (device dm-0): corrupt leaf", false, true, false},
      {"btrfs error", false, true, false},
      {"BTRFS info (device dm-0): error", false, false, false},
      {"ata3: SATA link down, error", false, true, false},
      {"ata1.00: failed command: READ FPDMA QUEUED", false, true, false},
      {"ata1.00: status: { DRDY ERR }", false, false, false},  // "ERR" is not "error"
      {"ata1.00: exception Emask", false, false, false},
      {"ata: error", false, false, false},         // no port number
      {"ata1.: error", false, false, false},       // a dot needs digits after it
      {"ata1.2.3: error", false, false, false},    // one dotted part only
      {"data1: error", false, false, false},       // "ata" inside a word
      {"_ata1: error", false, false, false},       // "_" belongs to words
      {"-ata1: error", false, true, false},        // "-" does not
      {"error ata1: fine", false, false, false},   // the word must follow the port
      {"ata1: fine\nerror", false, false, false},  // on the same line
      {"ata1: fine\rfailed", false, false, false},
      {"x ata1: ok ata2: failed", false, true, false},
      {"nvme nvme0: I/O tag 512 (1200) QID 3 timeout, aborting", false, true, false},
      {"NVMe0: controller is down; will reset: CSTS=0x3, PCI_STATUS=0x10 ERROR", false, true,
       false},
      {"timeout nvme0", false, false, false},
      {"nvme0 ok\ntimeout", false, false, false},
      {"nvme0 ok\nnvme1 timeout", false, true, false},  // each line on its own
      {"XFS (sda1): Metadata corruption detected", false, true, false},
      {"xfs (sda1): Metadata CRC error", false, true, false},
      {"XFS(sda1): error", false, false, false},  // the blank belongs to the word
      // Crashes, exactly as the kernel writes them.
      {"Kernel panic - not syncing: Fatal exception", false, false, true},
      {"kernel panic", false, false, false},
      {"Oops: 0002 [#1] PREEMPT SMP", false, false, true},
      {"OOPS", false, false, false},
      {"BUG: kernel NULL pointer dereference, address: 0000000000000008", false, false, true},
      {"kernel BUG at mm/slub.c:4321!", false, false, true},
      {"general protection fault, probably for non-canonical address", false, false, true},
      // Several kinds at once.
      {"mce: I/O error Oops", true, true, true},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    JournalMessageKinds k = classifyJournalMessage(c.message);
    EXPECT_EQ(k.machineCheck, c.machineCheck) << c.message;
    EXPECT_EQ(k.diskError, c.diskError) << c.message;
    EXPECT_EQ(k.kernelCrash, c.kernelCrash) << c.message;
  }
}

TEST(ClassifyJournalMessage, OutOfMemoryKills) {
  struct Case {
    const char* message;
    bool oomKill;
  };
  for (auto [message, want] : {
           Case{"Out of memory: Killed process 4242 (java) total-vm:9000000kB, anon-rss:7000000kB",
                true},
           Case{"Memory cgroup out of memory: Killed process 77 (node) total-vm:1200kB", true},
           // Older kernels: the choice and the kill are two messages; only the kill counts.
           Case{"Out of memory: Kill process 4242 (java) score 901 or sacrifice child", false},
           Case{"Killed process 4242 (java) total-vm:9000000kB", true},
           Case{"oom-kill:constraint=CONSTRAINT_NONE,task=java,pid=4242", false},
           Case{"killed process 1", false},
       })
    EXPECT_EQ(classifyJournalMessage(message).oomKill, want) << message;
}

TEST(ClassifyJournalMessage, LongMessagesOfBlanksAndRepeats) {
  // Each is far longer than the kernel's own limit, and was the kind of text that made a
  // backtracking matcher recurse once per character.
  const std::string blanks(300000, ' ');
  struct Case {
    std::string message;
    bool diskError;
  };
  std::vector<Case> cases = {
      {blanks, false},
      {"nvme0" + blanks + "timeout", true},
      {"XFS " + blanks + "corrupt", true},
      {"ata1:" + blanks + "failed", true},
      {"ata1:" + blanks, false},
      {std::string(300000, '\n') + "ata1: error", true},
  };
  std::string ports;
  for (int i = 0; i < 30000; ++i) ports += "ata1:";
  cases.push_back({ports, false});
  cases.push_back({ports + "error", true});
  for (const auto& c : cases) {
    JournalMessageKinds k = classifyJournalMessage(c.message);
    EXPECT_EQ(k.diskError, c.diskError) << c.message.substr(0, 40);
    EXPECT_FALSE(k.machineCheck);
    EXPECT_FALSE(k.kernelCrash);
  }
}

}  // namespace
}  // namespace tarvo

// The collectors of what the machine is made of, against the fixture trees of a laptop, a
// desktop and a virtual machine, and against small trees written by the tests for the cases a
// whole machine would hide.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>

#include "platform/system_info.h"
#include "probes/linux/collectors.h"
#include "probes/linux/edid.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

using nlohmann::json;

// Runs the Linux collectors on a root folder holding proc, sys and usr files and compares what
// they return with written-out values. The root is each collector's argument, so a test picks its
// machine by passing a fixture tree or a TempFolder filled through writeFile. Files must be in
// place before the collector is called, as it returns finished values. Where a table test builds
// its own trees, the TempFolder is made inside the loop, so no row sees another row's files.
// collectSystemLinux returns one JSON dictionary, and the narrower collectors return plain
// structs, lists or numbers for the same kinds of facts.
void writeFile(const std::filesystem::path& root, const std::string& rel, const std::string& text) {
  auto path = root / rel;
  // Existing folders are accepted, which matters because the files of one tree often share a
  // parent.
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file, so a collector called next reads the whole text. Binary mode keeps the raw EDID and
  // SMBIOS bytes, NULs included, as they were given.
  std::ofstream(path, std::ios::binary) << text;
}

// Gives the part of platformName() after its first space. Without a space, find returns npos, npos
// + 1 wraps to 0 and the whole name comes back. The vm row below compares "arch" with this instead
// of a fixed text, so its expected value follows the machine the tests are built for.
std::string buildArch() {
  std::string platform = platformName();
  return platform.substr(platform.find(' ') + 1);
}

TEST(CollectSystemLinux, ReadsEachMachine) {
  // "uptime" and "battery" come from files of the health side of the trees; the tests below
  // show them on trees of their own.
  struct Case {
    std::string machine;
    json want;
  };
  // Disk sizes are in units of 2^30 bytes though they are written "GB": the drive sold as 1000GB
  // holds about 10^12 bytes, and 10^12 / 2^30 is about 931, hence "931.5GB". The lists are
  // compared in order, so the order of GPUs, disks and adapters is part of what is expected.
  const Case cases[] = {
      {"laptop",
       {{"hostname", "tarvo-laptop"},
        {"os", "Ubuntu 24.04.1 LTS"},
        {"version", "24.04"},
        {"build", "6.8.0-45-generic"},
        {"arch", "x86_64"},
        {"kernel", "6.8.0-45-generic"},
        {"cpu", "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz"},
        {"cores", 4.0},
        {"threads", 8.0},
        {"maxMhz", 4700.0},
        {"socket", "U3E1"},
        {"motherboard", "LENOVO 20XWCTO1WW"},
        {"bios", "LENOVO N32ET86W (1.62 ) 03/12/2024"},
        {"ramGb", 15.3},
        {"availableMb", 9645.0},
        {"ramModules",
         {"Samsung K4U6E3S4AA-MGCL 8GB 4267MHz Controller0-ChannelA",
          "Samsung K4U6E3S4AA-MGCL 8GB 4267MHz Controller1-ChannelA"}},
        // The hybrid laptop's second GPU drives no output: it has no mode to show.
        {"gpus",
         {"Intel device 0x9a49 | driver i915 | 1920x1200 @ 60Hz",
          "NVIDIA device 0x25a2 | driver nvidia 550.107.02"}},
        {"disks", {"SAMSUNG MZVL21T0HCLR-00BL7 | 953.9GB | NVMe"}},
        {"adapters",
         {"enp0s31f6 | Intel device 0x15fc (e1000e) | Disconnected",
          "wlp0s20f3 | Intel device 0xa0f0 (iwlwifi) | Up"}},
        // The built-in panel's EDID carries no name descriptor.
        {"monitors", {"DELL P2419H"}},
        {"machine", "LENOVO 20XWCTO1WW"},
        {"virtualMachine", "No"}}},
      {"desktop",
       {{"hostname", "tarvo-desktop"},
        {"os", "Fedora Linux 40 (Workstation Edition)"},
        {"version", "40"},
        {"build", "6.10.6-200.fc40.x86_64"},
        {"arch", "x86_64"},
        {"kernel", "6.10.6-200.fc40.x86_64"},
        {"cpu", "AMD Ryzen 7 5800X 8-Core Processor"},
        {"cores", 8.0},
        {"threads", 16.0},
        {"maxMhz", 4850.0},
        {"socket", "AM4"},
        {"motherboard", "ASUSTeK COMPUTER INC. ROG STRIX B550-F GAMING"},
        {"bios", "American Megatrends Inc. 3002 02/23/2023"},
        {"ramGb", 31.3},
        {"availableMb", 26488.0},
        {"ramModules",
         {"G Skill Intl F4-3600C16-16GVKC 16GB 3600MHz DIMM_A2",
          "G Skill Intl F4-3600C16-16GVKC 16GB 3600MHz DIMM_B2"}},
        {"gpus", {"AMD device 0x73bf | driver amdgpu | 2560x1440 @ 144Hz"}},
        // Not listed: the optical drive, device-mapper and zram.
        {"disks",
         {"WD_BLACK SN850X 1000GB | 931.5GB | NVMe", "ST2000DM008-2FR1 | 1863.0GB | SATA",
          "Samsung Flash Drive FIT | 119.5GB | USB"}},
        {"adapters",
         {"enp5s0 | Realtek device 0x8168 (r8169) | Up | 1 Gbps",
          "enp6s0 | Intel device 0x15f3 (igc) | Down"}},
        {"monitors", {"LG ULTRAGEAR", "DELL U2720Q"}},
        // The board maker left its template's "System manufacturer System Product Name".
        {"machine", ""},
        {"virtualMachine", "No"}}},
      {"vm",
       {{"hostname", "tarvo-vm"},
        {"os", "Debian GNU/Linux 11 (bullseye)"},
        {"version", "11"},
        {"build", "5.10.0-32-amd64"},
        {"arch", buildArch()},
        {"kernel", "5.10.0-32-amd64"},
        {"cpu", "Intel Xeon Processor (Icelake)"},
        {"cores", 2.0},
        {"threads", 2.0},
        {"maxMhz", 2594.0},
        {"socket", ""},
        {"motherboard", ""},
        {"bios", "SeaBIOS 1.16.2-debian-1.16.2-1 04/01/2014"},
        {"ramGb", 3.8},
        {"availableMb", 3376.0},
        {"ramModules", json::array()},
        {"gpus", {"QEMU/Bochs device 0x1111 | driver bochs-drm | 1280x800 @ 60Hz"}},
        {"disks", {"vda | 20.0GB | Virtio"}},
        {"adapters",
         {"docker0 | Virtual | Disconnected",
          "eth0 | Red Hat virtio device 0x0001 (virtio_net) | Up"}},
        {"monitors", {"QEMU Monitor"}},
        {"machine", "QEMU Standard PC (i440FX + PIIX, 1996)"},
        {"virtualMachine", "QEMU"}}},
  };
  // The key set is compared exactly, so a key added to the collector fails here until it is
  // listed. "uptime" and "battery" have to be present as keys although the rows above give no
  // value for them.
  const std::vector<std::string> windowsKeys = {
      "hostname", "os",       "version",     "build",  "arch",       "kernel",
      "cpu",      "cores",    "threads",     "maxMhz", "socket",     "motherboard",
      "bios",     "ramGb",    "availableMb", "uptime", "ramModules", "gpus",
      "disks",    "adapters", "monitors",    "battery"};
  // and after them the two of this platform's own: the machine and whether it is a virtual one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    json system = collectSystemLinux(linuxFixture(c.machine));
    // The keys are gathered before any system[...] below, because operator[] on a non-const json
    // object inserts a null under a key it does not find and would change the set being checked.
    std::vector<std::string> keys;
    for (auto& [key, value] : system.items()) keys.push_back(key);
    std::vector<std::string> want = windowsKeys;
    want.insert(want.end(), {"machine", "virtualMachine"});
    std::sort(want.begin(), want.end());  // the dictionary keeps its keys sorted
    EXPECT_EQ(keys, want);
    for (auto& [key, value] : c.want.items()) EXPECT_EQ(system[key], value) << key;
    // The value comparison above cannot tell 4 from 4.0, since nlohmann::json compares integers
    // and floats by value. The stored type therefore needs a check of its own.
    for (const char* number : {"cores", "threads", "maxMhz", "ramGb", "availableMb"})
      EXPECT_TRUE(system[number].is_number_float()) << number << " is a number, as on Windows";
  }
}

// Machines beyond the x86 PC: a Raspberry Pi 5 on a mainline arm64 kernel (no "model name",
// an SD card, an empty card-reader slot and a USB stick) and an Ampere Altra server whose NVMe
// drive runs native multipath (the namespace lives under the nvme-subsystem, each path of it
// shows as nvme0cXn1) and whose cpufreq has one policy per core.
TEST(CollectSystemLinux, ArmBoardAndServer) {
  struct Case {
    std::string machine;
    json want;
  };
  // A row names just the keys worth checking for that machine; others, such as "arch" of the
  // server, are not compared. On the board "cpu" and "machine" carry the same text, because the
  // board's model serves for both. The server's namespace must come out as one disk, however many
  // paths lead to it.
  const Case cases[] = {
      {"raspberry-pi-5",
       {{"cpu", "Raspberry Pi 5 Model B Rev 1.0"},
        {"cores", 4.0},
        {"threads", 4.0},
        {"maxMhz", 2400.0},
        {"arch", "aarch64"},
        {"motherboard", ""},
        {"disks", {"SN64G | 59.5GB | MMC", "SanDisk Cruzer Blade | 29.2GB | USB"}},
        {"machine", "Raspberry Pi 5 Model B Rev 1.0"},
        {"virtualMachine", "No"}}},
      {"ampere-altra",
       {{"cpu", "Arm Neoverse-N1"},
        {"cores", 80.0},
        {"threads", 80.0},
        {"maxMhz", 3000.0},
        {"motherboard", "GIGABYTE MP32-AR1-00"},
        {"bios", "GIGABYTE F31k 07/14/2023"},
        {"disks", {"SAMSUNG MZQL23T8HCLS-00A07 | 3577.0GB | NVMe"}},
        {"machine", "GIGABYTE R152-P31-00"},
        {"virtualMachine", "No"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    json system = collectSystemLinux(linuxFixture(c.machine));
    for (auto& [key, value] : c.want.items()) EXPECT_EQ(system[key], value) << key;
  }
}

// 512 logical processors in two sockets: cpuinfo is longer than its read limit, the kernel's
// lists are not.
TEST(CollectSystemLinux, ProcessorsCountedFromTheKernelLists) {
  TempFolder root;
  // The flags alone make 512 * 2100 = 1,075,200 bytes, more than the 1,048,576 asserted below.
  // Shortening them would let cpuinfo fit, and the test would no longer show that the counts come
  // from elsewhere.
  const std::string flags(2100, 'f');
  std::string cpuinfo;
  for (int i = 0; i < 512; ++i) {
    cpuinfo += "processor\t: " + std::to_string(i) +
               "\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 9754 128-Core Processor\n"
               "physical id\t: " +
               std::to_string(i % 256 / 128) + "\ncore id\t\t: " + std::to_string(i % 128) +
               "\nflags\t\t: " + flags + "\n\n";
  }
  ASSERT_GT(cpuinfo.size(), 1u << 20);
  writeFile(root.path(), "proc/cpuinfo", cpuinfo);
  writeFile(root.path(), "sys/devices/system/cpu/online", "0-511\n");
  for (int i = 0; i < 512; ++i) {
    // Processor 300 gets core 300 % 256 = 44, package 44 / 128 = 0 and the siblings "44,300";
    // processor 44 gets the very same list. The 512 processors thus share 256 distinct sibling
    // lists, which is the core count expected below, while processor 200 lands in package 1.
    const std::string topology = "sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
    const int core = i % 256;  // SMT siblings are n and n + 256
    writeFile(root.path(), topology + "physical_package_id", std::to_string(core / 128) + "\n");
    writeFile(root.path(), topology + "thread_siblings_list",
              std::to_string(core) + "," + std::to_string(core + 256) + "\n");
  }
  json system = collectSystemLinux(root.path());
  EXPECT_EQ(system["threads"], 512.0);
  EXPECT_EQ(system["cores"], 256.0);
  EXPECT_EQ(system["cpu"], "AMD EPYC 9754 128-Core Processor");
}

TEST(CollectSystemLinux, ArmCoresNamedFromTheirIds) {
  // Builds one cpuinfo record per argument, numbered from 0 and closed by a blank line. An
  // argument may hold several lines, as the id pairs below do.
  auto cores = [](std::initializer_list<const char*> idPairs) {
    std::string text;
    int n = 0;
    for (const char* ids : idPairs)
      text += "processor\t: " + std::to_string(n++) + "\n" + ids + "\n\n";
    return text;
  };
  struct Case {
    const char* what;
    std::string cpuinfo;
    json want;
  };
  // Equal cores are named once, in order of first appearance: parts 0xd05, 0xd05, 0xd0b give two
  // names joined by " + ". An unlisted part of a known maker still shows its number, while an
  // unknown maker gives null and not an empty text, which is why `want` is a json and not a
  // string.
  const Case cases[] = {
      {"big.LITTLE, the maker once",
       cores({"CPU implementer\t: 0x41\nCPU part\t: 0xd05",
              "CPU implementer\t: 0x41\nCPU part\t: 0xd05",
              "CPU implementer\t: 0x41\nCPU part\t: 0xd0b"}),
       "Arm Cortex-A55 + Cortex-A76"},
      {"Apple's two core types",
       cores({"CPU implementer\t: 0x61\nCPU part\t: 0x022",
              "CPU implementer\t: 0x61\nCPU part\t: 0x023"}),
       "Apple M1 Icestorm + M1 Firestorm"},
      {"AmpereOne", cores({"CPU implementer\t: 0xc0\nCPU part\t: 0xac3"}), "Ampere AmpereOne"},
      {"a known maker's new part", cores({"CPU implementer\t: 0x41\nCPU part\t: 0xd99"}),
       "Arm part 0xd99"},
      {"an unknown maker names nothing", cores({"CPU implementer\t: 0x46\nCPU part\t: 0x001"}),
       nullptr},
  };
  for (const auto& c : cases) {
    TempFolder root;
    writeFile(root.path(), "proc/cpuinfo", c.cpuinfo);
    EXPECT_EQ(collectSystemLinux(root.path())["cpu"], c.want) << c.what;
  }
}

// What kind of machine: the firmware's identity without its placeholders, and the hypervisor
// from the identity, Xen's folder or the paravirtual clock.
TEST(CollectSystemLinux, MachineAndVirtualMachine) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string machine, virtualMachine;
  };
  const std::string kFlags = "flags\t\t: fpu vme de pse tsc msr hypervisor lahf_lm\n";
  const std::string kDmi = "sys/class/dmi/id/";
  const std::string kClocks = "sys/devices/system/clocksource/clocksource0/available_clocksource";
  // The rows go from the strongest evidence to the weakest. VMware is recognised from the identity
  // alone, with no processor flags in the tree. The "hypervisor" flag says only that there is one:
  // Xen's folder or the kvm-clock entry gives it a name, and without either the answer is a bare
  // "Yes". Without identity or flag the answer is "No". The Dell text needs the s suffix, because
  // a plain literal would be cut at its embedded NUL and the padding would go untested.
  const Case cases[] = {
      {"Hyper-V by its identity",
       {{kDmi + "sys_vendor", "Microsoft Corporation\n"},
        {kDmi + "product_name", "Virtual Machine\n"},
        {"proc/cpuinfo", kFlags}},
       "Microsoft Corporation Virtual Machine",
       "Hyper-V"},
      {"VMware",
       {{kDmi + "sys_vendor", "VMware, Inc.\n"}, {kDmi + "product_name", "VMware7,1\n"}},
       "VMware, Inc. VMware7,1",
       "VMware"},
      {"the vendor not said twice, padding and NUL dropped",
       {{kDmi + "sys_vendor", "Dell Inc.\n"},
        {kDmi + "product_name", "Dell Inc. XPS 13 9310  \0\n"s}},
       "Dell Inc. XPS 13 9310",
       "No"},
      {"placeholders name nothing",
       {{kDmi + "sys_vendor", "To be filled by O.E.M.\n"},
        {kDmi + "product_name", "Default string\n"}},
       "",
       "No"},
      {"Xen's folder", {{"sys/hypervisor/type", "xen\n"}, {"proc/cpuinfo", kFlags}}, "", "Xen"},
      {"only the flag and the KVM clock",
       {{"proc/cpuinfo", kFlags}, {kClocks, "tsc kvm-clock \n"}},
       "",
       "KVM"},
      {"only the flag", {{"proc/cpuinfo", kFlags}}, "", "Yes"},
  };
  for (const auto& c : cases) {
    TempFolder root;
    // Gives every tree some proc content, since rows such as VMware list none of their own. A root
    // where nothing can be read yields just an error, as NoProcIsAnError shows, and the keys
    // compared below would not be there.
    writeFile(root.path(), "proc/meminfo", "MemTotal:        4005072 kB\n");
    for (const auto& [rel, text] : c.files) writeFile(root.path(), rel, text);
    json system = collectSystemLinux(root.path());
    EXPECT_EQ(system["machine"], c.machine) << c.what;
    EXPECT_EQ(system["virtualMachine"], c.virtualMachine) << c.what;
  }
}

// The system's pci.ids names a device by a streaming look-up; the vendor table stays where the
// file is missing or does not list it.
TEST(CollectSystemLinux, DeviceNamesFromPciIds) {
  // Vendors start at column 0, their devices after one tab and subsystems after two, so the "1458
  // 4037" line must not be taken for a device of its own. The 3000-character line tests a reader
  // that goes line by line, and the class section at the end has the same indentation as vendors
  // and devices without being either.
  const std::string kPciIds =
      "# List of PCI ID's\n#\tvendor  vendor_name\n#\t\tdevice  device_name\n"
      "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73bf  Navi 21 [Radeon RX 6800/6800 XT / "
      "6900 XT]\n"
      "10de  NVIDIA Corporation\n\t2484  GA104 [GeForce RTX 3060 Ti]\n"
      "\t\t1458 4037  GA104 [GeForce RTX 3060 Ti] subsystem\n\t2486  GA104 [GeForce RTX 3060]\n"
      "1b4b  Marvell Technology Group Ltd.\n\t9215  88SE9215 PCIe 2.0 x1 4-port SATA 6 Gb/s\n"
      "1c5c  SK hynix\n" +
      std::string(3000, 'x') +
      "\n"
      "C 03  Display controller\n\t00  VGA compatible controller\n";
  struct Case {
    const char* what;
    const char* idsFile;  // where the tree keeps pci.ids, or nullptr for none
    const char* vendor;
    const char* device;
    std::string want;
  };
  // Two sources are combined. The built-in table's short vendor name wins over the file's, so
  // "NVIDIA" is shown and not "NVIDIA Corporation", while the device name comes from the file. The
  // file's vendor name is used when the table has none, as for Marvell. What neither knows is
  // shown by its number: device 0x9999 keeps its vendor's name, and 0x1c5d, one past the listed
  // 0x1c5c, shows both numbers.
  const Case cases[] = {
      {"listed, the table's short vendor name", "usr/share/misc/pci.ids", "0x10de", "0x2484",
       "NVIDIA GA104 [GeForce RTX 3060 Ti] | driver nvidia"},
      {"hwdata's copy", "usr/share/hwdata/pci.ids", "0x1002", "0x73bf",
       "AMD Navi 21 [Radeon RX 6800/6800 XT / 6900 XT] | driver nvidia"},
      {"a vendor only the file knows", "usr/share/misc/pci.ids", "0x1b4b", "0x9215",
       "Marvell Technology Group Ltd. 88SE9215 PCIe 2.0 x1 4-port SATA 6 Gb/s | driver nvidia"},
      {"a device the file does not list", "usr/share/misc/pci.ids", "0x10de", "0x9999",
       "NVIDIA device 0x9999 | driver nvidia"},
      {"past an overlong line, a vendor not listed", "usr/share/misc/pci.ids", "0x1c5d", "0x0001",
       "vendor 0x1c5d device 0x0001 | driver nvidia"},
      {"no pci.ids", nullptr, "0x10de", "0x2484", "NVIDIA device 0x2484 | driver nvidia"},
  };
  for (const auto& c : cases) {
    TempFolder root;
    writeFile(root.path(), "proc/meminfo", "MemTotal:        4005072 kB\n");
    if (c.idsFile) writeFile(root.path(), c.idsFile, kPciIds);
    writeFile(root.path(), "sys/class/drm/card0/device/vendor", std::string(c.vendor) + "\n");
    writeFile(root.path(), "sys/class/drm/card0/device/device", std::string(c.device) + "\n");
    // The driver is the same in every row, so the AMD and Marvell rows end in "driver nvidia" too.
    // There are no connectors in the tree, hence no mode at the end of the text.
    writeFile(root.path(), "sys/class/drm/card0/device/uevent", "DRIVER=nvidia\n");
    json system = collectSystemLinux(root.path());
    EXPECT_EQ(system["gpus"], json::array({c.want})) << c.what;
  }
}

// A GPU no DRM driver drives (handed to a virtual machine through vfio-pci) is still listed,
// after the DRM cards; the DRM card's own PCI function is not listed twice, nor is a sound
// function.
TEST(CollectSystemLinux, DisplayControllersWithoutDrm) {
  namespace fs = std::filesystem;
  TempFolder root;
  writeFile(root.path(), "proc/meminfo", "MemTotal:        4005072 kB\n");
  struct Function {
    const char* address;
    const char* vendor;
    const char* device;
    const char* pciClass;
    const char* driver;
  };
  // The class tells what a function is: the two 0x0300 ones are display controllers and the 0x0403
  // one is sound. The last two share a card and a driver, so neither of these can be what keeps
  // the sound function out of the list.
  for (const auto& f : {Function{"0000:00:02.0", "0x8086", "0x9a49", "0x030000", "i915"},
                        Function{"0000:01:00.0", "0x10de", "0x2484", "0x030000", "vfio-pci"},
                        Function{"0000:01:00.1", "0x10de", "0x228b", "0x040300", "vfio-pci"}}) {
    const std::string dir = std::string("sys/devices/pci0000:00/") + f.address;
    writeFile(root.path(), dir + "/vendor", std::string(f.vendor) + "\n");
    writeFile(root.path(), dir + "/device", std::string(f.device) + "\n");
    writeFile(root.path(), dir + "/class", std::string(f.pciClass) + "\n");
    writeFile(root.path(), dir + "/uevent", std::string("DRIVER=") + f.driver + "\n");
    fs::create_directories(root.path() / "sys/bus/pci/devices");
    // A relative link target is resolved from the folder that holds the link: three steps up from
    // sys/bus/pci/devices is sys, and from there the path goes down into sys/devices.
    fs::create_directory_symlink(std::string("../../../devices/pci0000:00/") + f.address,
                                 root.path() / "sys/bus/pci/devices" / f.address);
  }
  // Makes 0000:00:02.0 the one function with a DRM card. Its card0/device link climbs over card0,
  // drm and the function's folder and comes back to that same folder, and sys/class/drm/card0
  // points at the card. The GPU can now be reached through both the DRM class and the PCI bus,
  // which is what would list it twice.
  fs::create_directories(root.path() / "sys/devices/pci0000:00/0000:00:02.0/drm/card0");
  fs::create_directory_symlink(
      "../../../0000:00:02.0",
      root.path() / "sys/devices/pci0000:00/0000:00:02.0/drm/card0/device");
  fs::create_directories(root.path() / "sys/class/drm");
  fs::create_directory_symlink("../../devices/pci0000:00/0000:00:02.0/drm/card0",
                               root.path() / "sys/class/drm/card0");
  json system = collectSystemLinux(root.path());
  EXPECT_EQ(system["gpus"], json::array({"Intel device 0x9a49 | driver i915",
                                         "NVIDIA device 0x2484 | driver vfio-pci"}));
  // The single-GPU query picks the DRM card and keeps the driver out of the name, unlike the
  // joined text in "gpus".
  EXPECT_EQ(collectGPULinux(root.path()).name, "Intel device 0x9a49");
}

// "uptime" holds the moment of boot in UTC, not a duration: 1797321662 leaves 28862 seconds after
// whole days, which is 08:01:02. Without a btime it is null, whereas a machine without a battery
// gets the text "No battery". The percentage is "capacity" when given, else now / full from the
// charge or energy counters, rounded: 52700000 / 65880000 is 79.99% and shows as 80%. A battery
// without a model goes by its folder name, and an absent status leaves its part out.
TEST(CollectSystemLinux, BootTimeAndBattery) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    json uptime;
    std::string battery;
  };
  const Case cases[] = {
      {"no battery, boot time in UTC",
       {{"proc/stat", "cpu  1 2 3 4 5 6 7 0 0 0\nintr 0\nctxt 7\nbtime 1797321662\n"},
        {"sys/class/power_supply/AC/type", "Mains\n"},
        {"sys/class/power_supply/AC/online", "1\n"}},
       "2026-12-15T08:01:02Z",
       "No battery"},
      {"battery with its model and capacity",
       {{"sys/class/power_supply/AC/type", "Mains\n"},
        {"sys/class/power_supply/BAT0/type", "Battery\n"},
        {"sys/class/power_supply/BAT0/model_name", "5B10W13975\n"},
        {"sys/class/power_supply/BAT0/capacity", "80\n"},
        {"sys/class/power_supply/BAT0/status", "Discharging\n"}},
       nullptr,
       "5B10W13975 | 80% | status Discharging"},
      // A mouse's battery is not the machine's; a battery driver giving only charge counters.
      {"peripheral battery skipped, charge counters",
       {{"sys/class/power_supply/BAT1/type", "Battery\n"},
        {"sys/class/power_supply/BAT1/charge_now", "2100000\n"},
        {"sys/class/power_supply/BAT1/charge_full", "4200000\n"},
        {"sys/class/power_supply/BAT1/status", "Charging\n"},
        {"sys/class/power_supply/hidpp_battery_0/type", "Battery\n"},
        {"sys/class/power_supply/hidpp_battery_0/scope", "Device\n"},
        {"sys/class/power_supply/hidpp_battery_0/capacity", "5\n"}},
       nullptr,
       "BAT1 | 50% | status Charging"},
      // Each battery of the machine; an empty bay holds none.
      {"two batteries and an empty bay",
       {{"sys/class/power_supply/BAT0/type", "Battery\n"},
        {"sys/class/power_supply/BAT0/capacity", "47\n"},
        {"sys/class/power_supply/BAT0/model_name", "01AV421\n"},
        {"sys/class/power_supply/BAT1/type", "Battery\n"},
        {"sys/class/power_supply/BAT1/energy_now", "52700000\n"},
        {"sys/class/power_supply/BAT1/energy_full", "65880000\n"},
        {"sys/class/power_supply/BAT2/type", "Battery\n"},
        {"sys/class/power_supply/BAT2/present", "0\n"}},
       nullptr,
       "01AV421 | 47%; BAT1 | 80%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    writeFile(root.path(), "proc/meminfo", "MemTotal:        4005072 kB\n");
    for (const auto& [rel, text] : c.files) writeFile(root.path(), rel, text);
    json system = collectSystemLinux(root.path());
    EXPECT_EQ(system["uptime"], c.uptime);
    EXPECT_EQ(system["battery"], c.battery);
  }
}

TEST(CollectSystemLinux, ProcessorWithoutTopologyOrModelName) {
  // 32-bit ARM: no "model name", no core ids, no clock lines; a cpufreq-less board.
  TempFolder root;
  // "Hardware" names the processor here, ahead of both the maker and part ids and the "Model"
  // line, which names the board. The two "processor" lines give the thread count, as the tree has
  // no list of online processors. BogoMIPS is a calibration figure and must not turn up as the
  // clock, so "maxMhz" stays null.
  writeFile(root.path(), "proc/cpuinfo",
            "processor\t: 0\nBogoMIPS\t: 38.40\nFeatures\t: half thumb fastmult vfp edsp neon\n"
            "CPU implementer\t: 0x41\nCPU part\t: 0xd08\n\n"
            "processor\t: 1\nBogoMIPS\t: 38.40\nCPU implementer\t: 0x41\nCPU part\t: 0xd08\n\n"
            "Hardware\t: BCM2711\nRevision\t: c03111\nModel\t\t: Raspberry Pi 4 Model B Rev 1.1\n");
  json system = collectSystemLinux(root.path());
  EXPECT_EQ(system["cpu"], "BCM2711");
  EXPECT_EQ(system["threads"], 2.0);
  EXPECT_EQ(system["cores"], 2.0) << "every thread counts as a core without core ids";
  EXPECT_TRUE(system["maxMhz"].is_null()) << "no clock is known, none is made up";
  EXPECT_TRUE(system["ramGb"].is_null()) << "meminfo unreadable";
  // No disks is an empty list, not null; json tells the two apart, and the comparison would fail
  // on null.
  EXPECT_EQ(system["disks"], json::array());
}

TEST(CollectSystemLinux, NoProcIsAnError) {
  TempFolder root;
  json system = collectSystemLinux(root.path() / "missing");
  // The error has to be the dictionary's only entry. ASSERT stops the test before
  // get<std::string>() below, which throws on a value that is not a string.
  ASSERT_EQ(system.size(), 1u) << system.dump();
  EXPECT_TRUE(system["error"].get<std::string>().starts_with("cannot read ")) << system.dump();
}

// A memory device structure (SMBIOS type 17, the 2.8 layout) with its strings.
std::string memoryDevice(uint16_t size, uint32_t extendedMiB, uint16_t speed, uint8_t partIndex) {
  // The fixed part is 0x28 bytes, and its second byte repeats that length because the strings
  // begin right after it. Fields not set below stay zero, which for a string field means that
  // there is no string.
  std::string raw(0x28, '\0');
  raw[0] = 17;
  raw[1] = 0x28;
  // Stores a 16-bit value low byte first, as SMBIOS does. The 32-bit extended size is written as
  // two such halves, the low one first: 32768 becomes 0x8000 at 0x1c and 0 at 0x1e.
  auto put16 = [&](size_t at, uint32_t v) {
    raw[at] = char(v & 0xff);
    raw[at + 1] = char(v >> 8 & 0xff);
  };
  put16(0x0c, size);
  put16(0x1c, extendedMiB & 0xffff);
  put16(0x1e, extendedMiB >> 16);
  put16(0x15, speed);
  // String fields hold a position in the list at the end, counted from 1. A partIndex of 3 picks
  // the part number, and 0 leaves the module without one.
  raw[0x10] = 1;  // device locator
  raw[0x17] = 2;  // manufacturer
  raw[0x1a] = char(partIndex);
  // The length is passed because the text contains NULs: 8 + 9 + 14 bytes for the three strings
  // with their terminators, and 1 for the empty string that ends the list. The two spaces after
  // the part number are padding that must not reach the output.
  return raw + std::string("DIMM_A1\0Kingston\0KF548C38-32  \0\0", 32);
}

TEST(CollectSystemLinux, MemoryModuleSizesAndMissingParts) {
  struct Case {
    std::string raw;
    std::string want;
  };
  // The size word 0x7fff sends the reader to the extended size, where 32768 MiB gives 32GB. In the
  // second row the word itself holds 4096 MiB, so 4GB, and the extended size of 0 is not used.
  for (const auto& c : {
           // 32 GiB and more do not fit the size word: the extended size holds them.
           Case{memoryDevice(0x7fff, 32768, 4800, 3), "Kingston KF548C38-32 32GB 4800MHz DIMM_A1"},
           // An unknown speed and no part number are left out rather than shown empty.
           Case{memoryDevice(4096, 0, 0, 0), "Kingston 4GB DIMM_A1"},
       }) {
    TempFolder root;
    writeFile(root.path(), "proc/meminfo", "MemTotal:        4005072 kB\n");
    writeFile(root.path(), "sys/firmware/dmi/entries/17-0/raw", c.raw);
    EXPECT_EQ(collectSystemLinux(root.path())["ramModules"], json::array({c.want}));
  }
}

// The mode and the monitor list need not describe the same display. On the laptop 1920x1200 is the
// mode of the built-in panel, which has no name to list, while "DELL P2419H" is the other screen.
// Where nothing is found the result equals a default DisplayInfo.
TEST(CollectDisplayInfoLinux, FirstConnectedDisplayPanelsFirst) {
  struct Case {
    std::string machine;
    DisplayInfo want;
  };
  for (const auto& c : {
           // The panel comes first though "eDP" sorts after "HDMI"; the frame buffer says 32.
           Case{"laptop", {1920, 1200, 60, 32, {"DELL P2419H"}}},
           Case{"desktop", {2560, 1440, 144, 24, {"LG ULTRAGEAR", "DELL U2720Q"}}},
           Case{"vm", {1280, 800, 60, 24, {"QEMU Monitor"}}},
           Case{"none", {}},
       }) {
    EXPECT_EQ(collectDisplayInfoLinux(linuxFixture(c.machine)), c.want) << c.machine;
  }
}

GPUInfo adapter(std::string name, std::string vendor, std::string driver, double memoryMB,
                std::string resolution, double refreshHz) {
  GPUInfo gpu;
  gpu.name = std::move(name);
  gpu.vendor = std::move(vendor);
  gpu.driver = std::move(driver);
  gpu.memoryMB = memoryMB;
  gpu.resolution = std::move(resolution);
  gpu.refreshHz = refreshHz;
  return gpu;
}

// One card is returned even where "gpus" lists two: the laptop's NVIDIA card does not show up
// here. Name, driver and mode, joined into one text there, are separate fields here, and a memory
// size that is not known is 0, as in the laptop and vm rows.
TEST(CollectGPULinux, FirstCardWithItsMode) {
  struct Case {
    std::string machine;
    GPUInfo want;
  };
  for (const auto& c : {
           Case{"laptop", adapter("Intel device 0x9a49", "Intel", "i915", 0, "1920x1200", 60)},
           Case{"desktop", adapter("AMD device 0x73bf", "AMD", "amdgpu", 16368, "2560x1440", 144)},
           Case{"vm",
                adapter("QEMU/Bochs device 0x1111", "QEMU/Bochs", "bochs-drm", 0, "1280x800", 60)},
           // No card: the bare "x" of an adapter without a mode, as the Windows query gives.
           Case{"none", adapter("", "", "", 0, "x", 0)},
       }) {
    EXPECT_EQ(collectGPULinux(linuxFixture(c.machine)), c.want) << c.machine;
  }
}

TEST(CollectGPULinux, PreferredTimingOnlyWhenItIsTheMode) {
  TempFolder root;
  // A monitor whose first mode is not its preferred timing: no rate is known for that mode.
  std::string edid(128, '\0');
  // The header starts with a NUL, so its length has to be given or the string would be empty. Each
  // replace swaps equal lengths, which keeps the block at 128 bytes. The checksum in the last byte
  // is not filled in, so this test relies on parseEdid accepting a block without a valid one.
  edid.replace(0, 8, std::string("\0\xff\xff\xff\xff\xff\xff\0", 8));
  const unsigned char timing[] = {0x02, 0x3a, 0x80, 0x18, 0x71, 0x38, 0x2d, 0x40};  // 1080p60
  edid.replace(54, sizeof timing, reinterpret_cast<const char*>(timing), sizeof timing);
  auto parsed = parseEdid(edid);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->width, 1920);
  EXPECT_EQ(parsed->height, 1080);
  EXPECT_EQ(parsed->refreshHz, 60);
  const std::string connector = "sys/class/drm/card0/card0-HDMI-A-1/";
  writeFile(root.path(), connector + "status", "connected\n");
  // The first line is taken as the mode. The EDID's 60 Hz belongs to 1920x1080, so pairing it with
  // 1280x1024 would report a rate nobody measured, and the rate stays 0.
  writeFile(root.path(), connector + "modes", "1280x1024\n1920x1080\n");
  writeFile(root.path(), connector + "edid", edid);
  GPUInfo gpu = collectGPULinux(root.path());
  EXPECT_EQ(gpu.resolution, "1280x1024");
  EXPECT_EQ(gpu.refreshHz, 0);
  EXPECT_EQ(gpu.name, "") << "no device ids, no driver";

  // An empty block is what a connector without a monitor gives; the second block has the right
  // length and fails on its header alone.
  EXPECT_FALSE(parseEdid(""));
  EXPECT_FALSE(parseEdid(std::string(128, '\xff'))) << "not an EDID header";
}

// Every card comes first with its state, then the playback devices with their card's name in
// brackets. On the desktop "Blue Snowball" is therefore in the first part and has no entry in the
// second. A machine without sound gives an empty list.
TEST(CollectAudioInfoLinux, CardsThenPlaybackDevices) {
  struct Case {
    std::string machine;
    std::vector<std::string> want;
  };
  for (const auto& c : {
           Case{"laptop",
                {"HDA Intel PCH [OK]", "ALC285 Analog (HDA Intel PCH)", "HDMI 0 (HDA Intel PCH)",
                 "HDMI 1 (HDA Intel PCH)", "HDMI 2 (HDA Intel PCH)"}},
           // The USB microphone is a card, but records only.
           Case{"desktop",
                {"HDA ATI HDMI [OK]", "HD-Audio Generic [OK]", "Blue Snowball [OK]",
                 "HDMI 0 (HDA ATI HDMI)", "HDMI 1 (HDA ATI HDMI)",
                 "ALC1220 Analog (HD-Audio Generic)", "ALC1220 Digital (HD-Audio Generic)"}},
           Case{"vm", {}},
           Case{"none", {}},
       }) {
    EXPECT_EQ(collectAudioInfoLinux(linuxFixture(c.machine)), c.want) << c.machine;
  }
}

// The fields are name, description, state, speed, hardware address and medium. "Down" and
// "Disconnected" are different states, and neither comes with a speed; the vm's eth0 shows that an
// interface can also be "Up" with none. An interface without a device behind it, such as docker0,
// is described as "Virtual".
TEST(CollectNetAdaptersLinux, EveryInterfaceButLoopback) {
  struct Case {
    std::string machine;
    std::vector<NetAdapter> want;
  };
  for (const auto& c : {
           Case{"laptop",
                {{"enp0s31f6", "Intel device 0x15fc (e1000e)", "Disconnected", "",
                  "54-05-DB-3A-9E-10", "802.3"},
                 {"wlp0s20f3", "Intel device 0xa0f0 (iwlwifi)", "Up", "", "4C-79-6E-A1-22-5F",
                  "Native 802.11"}}},
           Case{
               "desktop",
               {{"enp5s0", "Realtek device 0x8168 (r8169)", "Up", "1 Gbps", "04-42-1A-0C-7E-31",
                 "802.3"},
                {"enp6s0", "Intel device 0x15f3 (igc)", "Down", "", "04-42-1A-0C-7E-32", "802.3"}}},
           Case{"vm",
                {{"docker0", "Virtual", "Disconnected", "", "02-42-7C-1D-9A-04", "802.3"},
                 {"eth0", "Red Hat virtio device 0x0001 (virtio_net)", "Up", "",
                  "52-54-00-12-34-56", "802.3"}}},
           Case{"none", {}},
       }) {
    EXPECT_EQ(collectNetAdaptersLinux(linuxFixture(c.machine)), c.want) << c.machine;
  }
}

TEST(CollectNetAdaptersLinux, LinkSpeedInWindowsUnits) {
  struct Case {
    std::string speed;
    std::string want;
  };
  // The kernel gives megabits per second. Below 1000 the figure stays in Mbps; above, it is
  // divided by 1000 and keeps a decimal only when needed: 2500 is "2.5 Gbps", 10000 is "10 Gbps".
  // The kernel's -1 for an unknown speed and an empty file both give no text.
  for (const auto& c : {Case{"100\n", "100 Mbps"}, Case{"2500\n", "2.5 Gbps"},
                        Case{"10000\n", "10 Gbps"}, Case{"-1\n", ""}, Case{"", ""}}) {
    TempFolder root;
    // This one file is the whole tree: the eth0 folder made for it is enough for the interface to
    // be listed. The ASSERT below guards the indexing that follows it.
    writeFile(root.path(), "sys/class/net/eth0/speed", c.speed);
    auto adapters = collectNetAdaptersLinux(root.path());
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].speed, c.want) << c.speed;
    EXPECT_EQ(adapters[0].state, "") << "no operstate, no state";
  }
}

// The kB figures are divided by 1024 and come back whole: 4005072 / 1024 is 3911.2, so 3911. A
// figure that cannot be read is 0 here, while the dictionary shows null for it. The last check
// would see 2648 if MemFree were used in place of MemAvailable.
TEST(MemoryLinux, MebibytesOfMeminfo) {
  EXPECT_EQ(totalRAMMBLinux(linuxFixture("laptop")), 15700);
  EXPECT_EQ(availableRAMMBLinux(linuxFixture("laptop")), 9645);
  EXPECT_EQ(totalRAMMBLinux(linuxFixture("none")), 0);
  // Kernels before 3.14 have no MemAvailable; free memory is not the same thing.
  TempFolder root;
  writeFile(root.path(), "proc/meminfo", "MemTotal:        4005072 kB\nMemFree:  2712344 kB\n");
  EXPECT_EQ(totalRAMMBLinux(root.path()), 3911);
  EXPECT_EQ(availableRAMMBLinux(root.path()), 0);
}

}  // namespace
}  // namespace tarvo

#pragma once

#include <string_view>

// The PowerShell scripts of the collectors, each embedded at build time from
// probes/windows/scripts/NAME.ps1 (NAME in snake case becomes kName) without its leading and
// trailing white space.
namespace tarvo::scripts {

extern const std::string_view kAudio;         // audio devices and endpoints
extern const std::string_view kAvailableRam;  // free physical memory
extern const std::string_view kDiskFree;      // free space; needs $p set in front
extern const std::string_view kDiskHealth;    // physical disks and reliability counters
extern const std::string_view kDisplay;       // display mode and monitors
extern const std::string_view kGpu;           // the first video controller
extern const std::string_view kInventory;     // the system dictionary, before ConvertTo-Json
extern const std::string_view kIsAdmin;       // the administrator check's expression
extern const std::string_view kNetAdapters;   // network adapters
extern const std::string_view kPower;         // battery, AC and thermal zone
extern const std::string_view kSecurity;      // Secure Boot, TPM, Defender, firewall...
extern const std::string_view kSensors;       // load, clock and thermal zone
extern const std::string_view kStability;     // a week of serious system events
extern const std::string_view kTotalRam;      // usable physical memory

}  // namespace tarvo::scripts

// The inventory collectors: what the machine is made of.
#include "base/json_decode.h"
#include "base/text_format.h"
#include "probes/hypervisor.h"
#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "probes/windows/record_decode.h"
#include "probes/windows/scripts.h"

namespace tarvo {
namespace {

using nlohmann::json;

// The display query's own object: the monitors arrive as one text joined by " | ".
struct DisplayQuery {
  int64_t width = 0;
  int64_t height = 0;
  double refreshHz = 0;
  int64_t colorDepth = 0;
  std::string monitors;
};

void decodeFields(FieldDecoder& d, DisplayQuery& q) {
  d.field("width", q.width);
  d.field("height", q.height);
  d.field("refreshHz", q.refreshHz);
  d.field("colorDepth", q.colorDepth);
  d.field("monitors", q.monitors);
}

// The pieces of `text` between the "|" characters, trimmed, empty ones dropped.
std::vector<std::string> splitMonitors(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    std::string piece = trimSpace(text.substr(start, bar - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

}  // namespace

// "virtualMachine" in place of the query's raw "hypervisorPresent": the hypervisor that the
// machine's identity names, else "No". Windows with Hyper-V or virtualisation-based security
// runs on a hypervisor of its own on bare metal and reports one present there too, so the flag
// alone names no virtual machine; it is said beside the "No". Without either key (a query that
// could not read Win32_ComputerSystem) nothing is added.
void nameVirtualMachine(json& system) {
  auto flag = system.find("hypervisorPresent");
  if (flag == system.end()) return;
  const bool present = flag->is_boolean() && flag->get<bool>();
  const bool known = flag->is_boolean();
  system.erase(flag);
  const json* machine = jsonAt(system, "machine");
  const std::string identity = machine && machine->is_string() ? machine->get<std::string>() : "";
  if (auto name = hypervisorFromIdentity(identity))
    system["virtualMachine"] = *name;
  else if (known)
    system["virtualMachine"] = present ? "No (hypervisor present)" : "No";
  else
    system["virtualMachine"] = nullptr;
}

json collectSystemWindows() {
  std::string script =
      trimSpace(std::string(scripts::kInventory)) + " | ConvertTo-Json -Depth 8 -Compress";
  json system = json::object();
  if (auto r = psJSON(script, system); !r) return json{{"error", r.error().message}};
  nameVirtualMachine(system);
  return system;
}

json collectSystem() { return collectSystemWindows(); }

DisplayInfo collectDisplayInfo() {
  DisplayQuery q;
  if (!psJSON(std::string(scripts::kDisplay), q)) return DisplayInfo{};
  return DisplayInfo{.width = q.width,
                     .height = q.height,
                     .refreshHz = q.refreshHz,
                     .colorDepth = q.colorDepth,
                     .monitors = splitMonitors(q.monitors)};
}

std::vector<std::string> collectAudioInfo() {
  AudioInfo info;
  (void)psJSONArray(std::string(scripts::kAudio), info.devices);  // whatever decoded stands
  return info.devices;
}

std::vector<NetAdapter> collectNetAdapters() {
  std::vector<NetAdapter> adapters;
  (void)psJSONArray(std::string(scripts::kNetAdapters), adapters);  // whatever decoded stands
  return adapters;
}

}  // namespace tarvo

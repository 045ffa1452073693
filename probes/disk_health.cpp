/*
 * Runs one PowerShell query over the physical disks and decodes its JSON into a list. The script's
 * property names and the decoder's keys form one contract: rename a key on one side only and its
 * value no longer reaches the struct.
 */
#include "probes/disk_health.h"

#include "probes/powershell.h"

namespace tarvo {

void decodeFields(FieldDecoder& d, DiskHealth& h) {
  d.field("name", h.name);
  d.field("media", h.media);
  d.field("bus", h.bus);
  d.field("health", h.health);
  d.field("wear", h.wear);
  d.field("tempC", h.tempC);
  d.field("readErrors", h.readErrors);
  d.field("writeErrors", h.writeErrors);
  d.field("powerOnHours", h.powerOnHours);
  d.field("sizeGb", h.sizeGb);
}

// Names and states are wrapped in quoted "$(...)" so that they arrive as strings: ConvertTo-Json
// would otherwise write enum values as numbers, and a null becomes an empty string.
const std::string& diskHealthScript() {
  // Reading the reliability counter needs administrator rights and fails on some bus types;
  // such a disk is still listed, with its counter values 0.
  static const std::string script =
      "$out=@()\n"
      "foreach($d in Get-PhysicalDisk){\n"
      "  $r=$null\n"
      "  try{$r=$d | Get-StorageReliabilityCounter -ErrorAction Stop}catch{$r=$null}\n"
      "  $out+=[pscustomobject]@{name=\"$($d.FriendlyName)\"; media=\"$($d.MediaType)\"; "
      "bus=\"$($d.BusType)\"; health=\"$($d.HealthStatus)\"; "
      "wear=$(if($r){$r.Wear}else{0}); tempC=$(if($r){$r.Temperature}else{0}); "
      "readErrors=$(if($r){$r.ReadErrorsTotal}else{0}); "
      "writeErrors=$(if($r){$r.WriteErrorsTotal}else{0}); "
      "powerOnHours=$(if($r){$r.PowerOnHours}else{0}); sizeGb=[math]::Round($d.Size/1GB,1)}\n"
      "}\n"
      "$out | ConvertTo-Json -Depth 4 -Compress";
  return script;
}

std::vector<DiskHealth> collectDiskHealth() {
  std::vector<DiskHealth> disks;
  // A failed query returns a fresh empty list, so disks decoded before the failure are not passed
  // off as the full set.
  if (!psJSONArray(diskHealthScript(), disks)) return {};
  return disks;
}

}  // namespace tarvo

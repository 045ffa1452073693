/*
 * Ties JSON keys to the members of the probe records, with one decodeFields overload for each
 * record type. An overload only names key and member pairs; reading the value and converting it to
 * the member's type is left to the FieldDecoder. The keys are a contract with the scripts' output,
 * so a rename has to be made on both sides.
 */
#include "probes/windows/record_decode.h"

namespace tarvo {

// The record's type selects the overload, so a key may recur between records: "tempC" here, in
// SensorSnapshot and in PowerInfo fills three separate members.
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

void decodeFields(FieldDecoder& d, NetAdapter& a) {
  d.field("name", a.name);
  d.field("desc", a.desc);
  d.field("state", a.state);
  d.field("speed", a.speed);
  d.field("mac", a.mac);
  d.field("type", a.type);
}

void decodeFields(FieldDecoder& d, SensorSnapshot& s) {
  d.field("load", s.load);
  d.field("mhz", s.mhz);
  d.field("tempC", s.tempC);
}

void decodeFields(FieldDecoder& d, PowerInfo& p) {
  d.field("batteryPresent", p.batteryPresent);
  d.field("chargePercent", p.chargePercent);
  d.field("status", p.status);
  d.field("designWh", p.designWh);
  d.field("fullWh", p.fullWh);
  d.field("healthPercent", p.healthPercent);
  d.field("acOnline", p.acOnline);
  d.field("tempC", p.tempC);
}

void decodeFields(FieldDecoder& d, SecurityInfo& s) {
  d.field("secureBoot", s.secureBoot);
  d.field("tpm", s.tpm);
  d.field("defender", s.defender);
  d.field("firewall", s.firewall);
  d.field("bitLocker", s.bitLocker);
  d.field("pendingReboot", s.pendingReboot);
  d.field("latestUpdate", s.latestUpdate);
  d.field("osBuild", s.osBuild);
}

void decodeFields(FieldDecoder& d, StabilityInfo& s) {
  d.field("criticalEvents", s.criticalEvents);
  d.field("warnings", s.warnings);
  d.field("whea", s.whea);
  d.field("diskErrors", s.diskErrors);
  d.field("bugChecks", s.bugChecks);
  // Goes through textList, not field, so that "disk" can be taken like ["disk"].
  d.textList("topIssues", s.topIssues);
}

}  // namespace tarvo

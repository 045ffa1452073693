/*
 * Maps JSON keys to record fields, with one decodeFields overload for each record type. The caller
 * supplies the decoder and the record to fill, and each overload hands the decoder a key with a
 * reference to the matching member. The keys are the stored and posted form of the data: renaming
 * one here alone would stop existing reports or the page's results from being matched to the
 * field.
 */
#include "engine/records_decode.h"

namespace tarvo {

void decodeFields(FieldDecoder& d, LogEntry& e) {
  d.field("at", e.at);
  d.field("level", e.level);
  d.field("message", e.message);
}

void decodeFields(FieldDecoder& d, Metric& m) {
  d.field("label", m.label);
  d.field("value", m.value);
  d.field("unit", m.unit);
  d.field("state", m.state);
}

void decodeFields(FieldDecoder& d, Finding& f) {
  d.field("severity", f.severity);
  d.field("title", f.title);
  d.field("detail", f.detail);
  d.field("fix", f.fix);
}

void decodeFields(FieldDecoder& d, Score& s) {
  d.field("percent", s.percent);
  d.field("grade", s.grade);
  d.field("verdict", s.verdict);
  d.field("pass", s.pass);
}

void decodeFields(FieldDecoder& d, Sample& s) {
  d.field("t", s.t);
  d.field("cpu", s.cpu);
  d.field("temp", s.temp);
  d.field("disk", s.disk);
  d.field("net", s.net);
  d.field("gpu", s.gpu);
  d.field("label", s.label);
}

// The metrics and findings are lists of records that have overloads of their own above.
void decodeFields(FieldDecoder& d, Stage& s) {
  d.field("key", s.key);
  d.field("label", s.label);
  d.field("description", s.description);
  d.field("icon", s.icon);
  d.field("weight", s.weight);
  d.field("status", s.status);
  d.field("progress", s.progress);
  d.field("score", s.score);
  d.field("summary", s.summary);
  d.field("metrics", s.metrics);
  d.field("findings", s.findings);
  d.field("startedAt", s.startedAt);
  d.field("finishedAt", s.finishedAt);
  d.field("durationMs", s.durationMs);
}

void decodeFields(FieldDecoder& d, Report& r) {
  d.field("version", r.version);
  d.field("id", r.id);
  d.field("createdAt", r.createdAt);
  d.field("durationMs", r.durationMs);
  d.field("platform", r.platform);
  d.field("hostname", r.hostname);
  d.field("os", r.os);
  d.field("admin", r.admin);
  // The score is a nested record, so it is looked up and decoded by hand. Without an "overall"
  // value r.overall keeps what it held, and an error from inside it is passed to the outer
  // decoder, after which the remaining fields are still read.
  if (const auto* v = d.find("overall")) {
    if (auto e = decodeRecord(*v, r.overall)) d.note(*e);
  }
  d.field("stages", r.stages);
  d.field("system", r.system);
  d.field("findings", r.findings);
  d.field("samples", r.samples);
  d.field("environment", r.environment);
}

void decodeFields(FieldDecoder& d, BrowserGPU& g) {
  d.field("fps", g.fps);
  d.field("presentFps", g.presentFps);
  d.field("frames", g.frames);
  d.field("seconds", g.seconds);
  d.field("wallSeconds", g.wallSeconds);
  d.field("frameMs", g.frameMs);
  d.field("renderer", g.renderer);
  d.field("vendor", g.vendor);
  d.field("jitterMs", g.jitterMs);
  d.field("p95Ms", g.p95Ms);
  d.field("width", g.width);
  d.field("height", g.height);
  d.field("shaderIterations", g.shaderIterations);
  d.field("drawCalls", g.drawCalls);
  d.field("throttled", g.throttled);
  d.field("visibility", g.visibility);
  d.field("confidence", g.confidence);
  d.field("error", g.error);
  // Ties the result to a scan; a body from an older page leaves it empty.
  d.field("scanId", g.scanId);
}

void decodeFields(FieldDecoder& d, BrowserDisplay& b) {
  d.field("width", b.width);
  d.field("height", b.height);
  d.field("pixelRatio", b.pixelRatio);
  d.field("refreshHz", b.refreshHz);
  d.field("fps", b.fps);
  d.field("jitterMs", b.jitterMs);
  d.field("colorDepth", b.colorDepth);
  d.field("measured", b.measured);
  d.field("visibility", b.visibility);
  d.field("scanId", b.scanId);
}

// The audio answers are three plain texts and, unlike the other two browser bodies, carry no scan
// identity.
void decodeFields(FieldDecoder& d, BrowserAudio& a) {
  d.field("heard", a.heard);
  d.field("device", a.device);
  d.field("comment", a.comment);
}

}  // namespace tarvo

import assert from "node:assert/strict";

// The rules a graphics body must satisfy, whatever this browser's renderer gives. The scan it
// belongs to is named when the agent's State named one.
export function checkGPUBody(posted) {
  const { scanId, ...body } = posted;
  if ("scanId" in posted) assert.ok(typeof scanId === "string" && scanId.length > 0, JSON.stringify(posted));
  const keys = Object.keys(body);
  if (body.error && body.frames === 0 && keys.length === 8) {
    // An early failure: the short body.
    assert.equal(body.fps, 0);
    assert.equal(body.seconds, 0);
    assert.equal(body.vendor, "");
    assert.equal(body.jitterMs, 0);
    assert.equal(body.confidence, "low");
    const failures = {
      "WebGL unavailable": "WebGL is not available in this browser.",
      "shader compile failed": "The graphics shader could not be compiled.",
      "program link failed": "The graphics program could not be linked.",
    };
    assert.equal(body.error, failures[body.renderer]);
    return;
  }
  assert.deepEqual(keys.sort(), ["confidence", "drawCalls", "error", "fps", "frameMs", "frames", "height", "jitterMs",
    "p95Ms", "presentFps", "renderer", "seconds", "shaderIterations", "throttled", "vendor", "visibility",
    "wallSeconds", "width"]);
  assert.ok(Number.isInteger(body.frames) && body.frames > 0);
  assert.equal(body.width, 1024);
  assert.equal(body.height, 1024);
  assert.equal(body.shaderIterations, 256);
  assert.equal(body.drawCalls, body.frames);
  assert.equal(body.visibility, "visible");
  assert.ok(body.renderer.length > 0, "renderer named");
  // Stopping rule: summed GPU time reached 2.5 s, or 6000 frames, or 25 s of wall time.
  assert.ok(body.seconds >= 2.5 || body.frames === 6000 || body.wallSeconds >= 25, JSON.stringify(body));
  const close = (a, b) => Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));
  assert.ok(close(body.fps, body.frames / body.seconds));
  assert.ok(close(body.frameMs, (body.seconds * 1000) / body.frames));
  assert.ok(close(body.presentFps, body.frames / body.wallSeconds));
  assert.ok(body.wallSeconds >= body.seconds);
  assert.ok(body.p95Ms > 0 && body.p95Ms <= body.seconds * 1000);
  assert.ok(body.jitterMs >= 0);
  assert.equal(body.throttled, body.wallSeconds > 4 * Math.max(1, body.seconds));
  const confidence = body.frames < 5 || body.seconds < 0.25 ? "low" : body.throttled || body.frames < 10 ? "medium" : "high";
  assert.equal(body.confidence, confidence);
  assert.equal(body.error, confidence === "low"
    ? "The graphics test was too short to score. Keep the test window visible and run it again."
    : "");
}

// The page on the real agent program: a scan of the graphics, display and audio stages is
// started from the page, the page's own WebGL load and frame timing post what this Chromium
// really measured, the test answers the tone question with the page's button, and the three
// stage results must follow the scoring rules for those very measurements. Without PowerShell
// or winsat on this machine the adapter and display mode read empty and the assessment fails,
// as on a Windows machine where those queries fail.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { checkGPUBody } from "./gpu_rules.js";
import { launch, screenshot, startRealAgent } from "./harness.js";

// The agent's percentage of a reference: rounded half away from zero, limited to 0..100.
function percentOf(value, reference) {
  if (reference <= 0) return 0;
  const q = Math.sign(value) * Math.round(Math.abs((value / reference) * 100));
  return Math.min(100, Math.max(0, q || 0));
}
const clamp = (v) => Math.min(100, Math.max(0, v));
// printf's "%.Nf" for the values compared here (all positive).
const fixed = (v, n) => v.toFixed(n);

// What the graphics stage must make of `body` when the adapter query found nothing.
function expectedGPU(body) {
  const name = "Graphics adapter";
  const scorable = body.frames >= 5 && body.seconds >= 0.25 && body.fps > 0 && body.confidence !== "low";
  const titles = [];
  let want;
  if (scorable) {
    let score = percentOf(body.fps, 60);
    if (body.jitterMs > 8) score -= 10;
    if (body.throttled || body.confidence === "medium") titles.push("Graphics test ran in a throttled window");
    if (body.fps < 30) titles.push("Graphics render throughput is low");
    want = {
      status: "done",
      score: clamp(score),
      summary: `${name} · ${fixed(body.fps, 1)} fps GPU render · ${fixed(body.frameMs, 2)} ms/frame · ${body.renderer}`,
    };
  } else {
    titles.push("Graphics test was throttled, not a failed GPU");
    want = {
      status: "skipped",
      score: 0,
      summary: `${name} · GPU test was throttled or too short (${fixed(body.fps, 1)} fps, ${body.frames} frames); not scored`,
    };
  }
  const renderer = body.renderer.toLowerCase();
  if (renderer.includes("swiftshader") || renderer.includes("software")) titles.push("Software renderer in use");
  return { ...want, titles };
}

// What the display stage must make of `body` when Windows reported no display mode.
function expectedDisplay(body) {
  if (!body.measured || !(body.refreshHz > 0))
    return { status: "done", score: 50, summary: "0x0 · 0 Hz reported · browser timing not measured", titles: ["Display timing was not measured"] };
  let score = Math.trunc((percentOf(body.refreshHz, 60) * 50) / 100) + Math.trunc((percentOf(body.fps, 60) * 30) / 100);
  if (body.jitterMs > 4) score -= 10;
  return {
    status: "done",
    score: clamp(score),
    summary: `${body.width}x${body.height} · ${fixed(body.refreshHz, 0)} Hz measured · ${fixed(body.fps, 1)} fps`,
    titles: body.jitterMs > 8 ? ["Display frame pacing is uneven"] : [],
  };
}

describe("graphics, display and audio on the real agent", () => {
  let agent;
  let browser;
  let page;
  const posts = [];

  before(async () => {
    agent = await startRealAgent();
    browser = await launch();
    page = browser.page;
    page.on("request", (r) => {
      if (r.method() === "POST") posts.push({ path: new URL(r.url()).pathname, query: new URL(r.url()).search, body: r.postData() });
    });
    await page.goto(agent.base + "/");
    await page.waitForFunction(() => document.querySelectorAll("#stages .card").length === 11);
  });

  after(async () => {
    await browser?.close();
    const end = await agent?.stop();
    if (end) assert.deepEqual(end, { code: 0, signal: null }, agent.output());
  });

  test("a targeted scan started from the page follows the rules for what was measured", { timeout: 180000 }, async () => {
    // The page offers one test per button; a choice of three goes through the same start path.
    await page.locator('#scopeActions button[data-tests="gpu"]').evaluate((b) => {
      b.dataset.tests = "gpu,display,audio";
    });
    await page.locator('#scopeActions button[data-tests="gpu,display,audio"]').click();

    // The tone panel appears once the audio stage runs; answer it like a user.
    await page.waitForFunction(() => !document.getElementById("audioManual").hidden, null, { timeout: 120000 });
    await page.locator('button[data-heard="both"]').click();
    await page.waitForFunction(() => document.getElementById("statusText").textContent !== "Scanning" && !document.getElementById("report").hidden, null, { timeout: 60000 });

    const start = posts.find((p) => p.path === "/api/start");
    assert.equal(start.query, "?tests=gpu%2Cdisplay%2Caudio");
    const bodyOf = (route) => {
      const found = posts.filter((p) => p.path === route);
      assert.equal(found.length, 1, route);
      return JSON.parse(found[0].body);
    };
    const gpuBody = bodyOf("/api/gpu");
    checkGPUBody(gpuBody);
    const displayBody = bodyOf("/api/display");
    assert.deepEqual(bodyOf("/api/audio"), { heard: "both", device: "", comment: "" });

    const state = await (await fetch(agent.base + "/api/state")).json();
    assert.equal(state.status, "done", state.error);
    const stage = (key) => state.stages.find((s) => s.key === key);
    const judged = (s) => ({ status: s.status, score: s.score, summary: s.summary, titles: s.findings.map((f) => f.title) });

    const gpu = stage("gpu");
    assert.deepEqual(judged(gpu), expectedGPU(gpuBody), JSON.stringify(gpuBody));
    const metric = (s, label) => s.metrics.find((m) => m.label === label)?.value;
    assert.equal(metric(gpu, "Renderer"), gpuBody.renderer);
    assert.equal(metric(gpu, "Frames"), String(gpuBody.frames));
    assert.equal(metric(gpu, "Native test"), "winsat d3d unavailable or timed out");
    assert.equal(gpu.metrics.length, 20, "five adapter, fourteen browser metrics and the native note");

    const display = stage("display");
    assert.deepEqual(judged(display), expectedDisplay(displayBody), JSON.stringify(displayBody));
    assert.equal(metric(display, "Visibility"), displayBody.visibility);

    const audio = stage("audio");
    assert.deepEqual(judged(audio), { status: "done", score: 100, summary: "Audio: both", titles: [] });
    assert.deepEqual(audio.metrics.map((m) => [m.label, m.value]), [["Result", "both"], ["Devices", "0"]]);

    for (const key of ["cpu", "memory", "storage", "network", "power", "security", "stability"])
      assert.equal(stage(key).status, "skipped", key);

    // The page shows the same results.
    const card = (key) => page.locator(`#stages .card[data-key="${key}"]`);
    assert.equal(await card("gpu").getAttribute("data-status"), gpu.status);
    assert.equal(await card("audio").locator(".summary").innerText(), "Audio: both");
    assert.deepEqual(browser.errors, []);
    assert.deepEqual(browser.dialogs, []);
    await screenshot(page, "real-agent-gpu-display-audio-done");
  });
});

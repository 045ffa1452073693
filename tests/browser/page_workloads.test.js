// The in-browser measurements and the page's controls against a stand-in agent: what the
// page posts, when it posts it and how it shows the answers.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { checkGPUBody } from "./gpu_rules.js";
import { idleState, openOnStandIn, slowWebGLInPage } from "./harness.js";

let stand;
let mock;
let browser;
let page;
let show;

before(async () => {
  stand = await openOnStandIn({ showTimeout: 60000 });
  ({ mock, browser, page, show } = stand);
});

after(async () => {
  await stand?.close();
});

function running(stage, overrides = {}) {
  const s = idleState({ status: "running", stage, startedAt: "2026-12-15T12:00:00+00:00", log: [], samples: [], ...overrides });
  for (const st of s.stages) if (st.key === stage) Object.assign(st, { status: "running", progress: 5 });
  return s;
}

async function waitForPost(path, count = 1, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = mock.posts.filter((p) => p.path === path);
    if (found.length >= count) return found;
    if (Date.now() > deadline) throw new Error(`no POST ${path} within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("graphics load", () => {
  test("runs once while the graphics stage runs and posts a body that follows the rules", async (t) => {
    // The load keeps the page's thread busy, so watch for its canvas from inside the page.
    await page.evaluate(() => {
      window.seenLoad = [];
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) {
            if (n.tagName === "CANVAS") window.seenLoad.push([n.width, n.height, n.className, n.getAttribute("aria-hidden")]);
            if (n.classList?.contains("gl-caption")) window.seenLoad.push(n.textContent);
          }
        }
      }).observe(document.body, { childList: true });
    });
    await show(running("gpu"));
    const [post] = await waitForPost("/api/gpu");
    assert.equal(post.type, "application/json");
    const body = JSON.parse(post.body);
    t.diagnostic("graphics result: " + post.body);
    checkGPUBody(body);
    await page.waitForSelector("canvas.gl-load", { state: "detached", timeout: 5000 });
    assert.equal(await page.locator(".gl-caption").count(), 0);
    assert.deepEqual(await page.evaluate(() => window.seenLoad), [
      [1024, 1024, "gl-load", "true"],
      "Graphics stress test · 1024 × 1024 · warming up",
    ]);
    const layer = await page.evaluate(() => {
      const c = document.body.appendChild(document.createElement("canvas"));
      c.className = "gl-load";
      const cs = getComputedStyle(c);
      const box = c.getBoundingClientRect();
      const got = [cs.position, cs.zIndex, cs.pointerEvents, box.width === innerWidth && box.height === innerHeight];
      c.remove();
      return got;
    });
    assert.deepEqual(layer, ["fixed", "2147483646", "none", true]);

    // More events of the same stage do not start it again.
    await show(running("gpu", { percent: 30 }));
    await show(running("gpu", { percent: 31 }));
    await page.waitForTimeout(300);
    assert.equal(mock.posts.filter((p) => p.path === "/api/gpu").length, 1);
    assert.equal(await page.locator("canvas.gl-load").count(), 0);
    // An idle state re-arms it; the next scan's graphics stage runs it again.
    await show(idleState());
    await show(running("gpu"));
    await waitForPost("/api/gpu", 2);
  });

  test("a load ends, posting nothing, once its scan is stopped or replaced; bodies name their scan", async () => {
    await page.evaluate(slowWebGLInPage);
    const gpuPosts = () => mock.posts.filter((p) => p.path === "/api/gpu").map((p) => JSON.parse(p.body));
    const loads = () => page.locator("canvas.gl-load").count();
    // The load yields to tasks only, so the page is polled by timer.
    const loadIs = (present, timeout = 60000) =>
      page.waitForFunction((want) => !!document.querySelector("canvas.gl-load") === want, present, { polling: 100, timeout });
    try {
      await show(idleState());
      const before = gpuPosts().length;
      // Stopped: the State still names the scan, which no longer runs.
      await show(running("gpu", { scanId: "scanA" }));
      await loadIs(true);
      await show(idleState({ status: "error", scanId: "scanA", error: "scan cancelled" }));
      await loadIs(false, 5000);

      // Replaced: a Stop and a quick Start elsewhere; the page only sees another scan running.
      await show(running("gpu", { scanId: "scanB" }));
      await loadIs(true);
      await show(running("gpu", { scanId: "scanC", percent: 40 }));
      await waitForPost("/api/gpu", before + 1, 180000);
      await page.waitForTimeout(500);
      const posted = gpuPosts().slice(before);
      assert.equal(posted.length, 1, JSON.stringify(posted));
      assert.equal(posted[0].scanId, "scanC");
      checkGPUBody(posted[0]);
      assert.equal(await loads(), 0);
    } finally {
      await page.evaluate(() => window.restoreStub());
    }

    // The short body of a failed start and the display body name their scan too.
    await page.evaluate(() => {
      const canvas = HTMLCanvasElement.prototype;
      const orig = canvas.getContext;
      canvas.getContext = function (type, ...rest) {
        return /webgl/.test(type) ? null : orig.call(this, type, ...rest);
      };
      window.restoreStub = () => { canvas.getContext = orig; };
    });
    try {
      const before = gpuPosts().length;
      await show(running("gpu", { scanId: "scanD" }));
      await waitForPost("/api/gpu", before + 1, 10000);
      assert.equal(gpuPosts()[before].scanId, "scanD");
    } finally {
      await page.evaluate(() => window.restoreStub());
    }
    const displays = mock.posts.filter((p) => p.path === "/api/display").length;
    await show(running("display", { scanId: "scanD" }));
    const [display] = (await waitForPost("/api/display", displays + 1, 10000)).slice(displays);
    assert.equal(JSON.parse(display.body).scanId, "scanD");
    await show(idleState());
  });

  test("failures post the short body, an exception posts nothing, and no canvas is left", async () => {
    // Each case breaks one WebGL call for one run of the load.
    const cases = [
      ["no context", { renderer: "WebGL unavailable", error: "WebGL is not available in this browser." }],
      ["context throws", { renderer: "WebGL unavailable", error: "WebGL is not available in this browser." }],
      ["compile", { renderer: "shader compile failed", error: "The graphics shader could not be compiled." }],
      ["link", { renderer: "program link failed", error: "The graphics program could not be linked." }],
      ["exception while drawing", null],
    ];
    for (const [name, want] of cases) {
      await page.evaluate((which) => {
        const gl2 = WebGL2RenderingContext.prototype;
        const canvas = HTMLCanvasElement.prototype;
        const [target, method, stub] = {
          "no context": [canvas, "getContext", (orig) => function (type, ...rest) {
            return /webgl/.test(type) ? null : orig.call(this, type, ...rest);
          }],
          "context throws": [canvas, "getContext", (orig) => function (type, ...rest) {
            if (/webgl/.test(type)) throw new Error("blocked");
            return orig.call(this, type, ...rest);
          }],
          "compile": [gl2, "getShaderParameter", () => () => false],
          "link": [gl2, "getProgramParameter", () => () => false],
          "exception while drawing": [gl2, "drawArrays", () => () => { throw new Error("lost"); }],
        }[which];
        const orig = target[method];
        target[method] = stub(orig);
        window.restoreStub = () => { target[method] = orig; };
      }, name);
      try {
        const before = mock.posts.filter((p) => p.path === "/api/gpu").length;
        await show(idleState());
        await show(running("gpu"));
        if (want) {
          const posts = await waitForPost("/api/gpu", before + 1, 10000);
          const body = JSON.parse(posts[before].body);
          assert.deepEqual(body, { fps: 0, frames: 0, seconds: 0, vendor: "", jitterMs: 0, confidence: "low", ...want }, name);
          checkGPUBody(body);
        } else {
          await page.waitForTimeout(1000);
          assert.equal(mock.posts.filter((p) => p.path === "/api/gpu").length, before, name + ": nothing posted");
        }
        assert.equal(await page.locator("canvas.gl-load, .gl-caption").count(), 0, name + ": canvas removed");
      } finally {
        await page.evaluate(() => window.restoreStub());
      }
    }
  });

  test("frame statistics follow the rules for short, slow, hidden and long runs", async () => {
    // [frame times (ms), wall time (ms), visibility, context lost] -> expected members
    const cases = [
      [Array(5).fill(600), 3100, "visible", false, { fps: 5 / 3, frames: 5, throttled: false, confidence: "medium", p95Ms: 600, error: "" }],
      [Array(20).fill(125), 2600, "visible", false, { frames: 20, throttled: false, confidence: "high", error: "" }],
      [Array(20).fill(125), 11000, "visible", false, { throttled: true, confidence: "medium", error: "" }],
      [Array(30).fill(100), 3200, "hidden", false, { throttled: true, confidence: "medium" }],
      [[100, 100, 100], 400, "visible", false, { confidence: "low", error: "The graphics test was too short to score. Keep the test window visible and run it again." }],
      [Array(50).fill(1), 60, "visible", false, { confidence: "low" }], // 0.05 s of GPU time
      [Array(40).fill(100), 4100, "visible", true, { confidence: "low", error: "The WebGL context was lost during the test." }],
      [[], 10, "visible", false, { fps: 0, frameMs: 0, p95Ms: 0, jitterMs: 0, confidence: "low" }],
    ];
    for (const [times, wall, visibility, lost, want] of cases) {
      const sum = times.reduce((a, t) => a + t, 0);
      const got = await page.evaluate(([t, s, w, v, l]) => window.tarvoPage.gpuStats(t, t.length, s, w, v, l), [times, sum, wall, visibility, lost]);
      for (const [k, v] of Object.entries(want)) {
        if (typeof v === "number") assert.ok(Math.abs(got[k] - v) < 1e-9, `${k}: ${got[k]} != ${v} (${times.length} frames)`);
        else assert.equal(got[k], v, `${k} (${times.length} frames, ${wall} ms, ${visibility})`);
      }
    }
    // 95th percentile: the largest of 20 or fewer frames, index 95 of 100, index 9 of 10.
    const p95 = (times) => page.evaluate((t) => window.tarvoPage.gpuStats(t, t.length, 1, 1, "visible", false).p95Ms, times);
    const hundred = Array.from({ length: 100 }, (_, i) => 100 - i); // unsorted on purpose
    assert.equal(await p95(hundred), 96);
    assert.equal(await p95(Array.from({ length: 20 }, (_, i) => i + 1)), 20);
    assert.equal(await p95(Array.from({ length: 10 }, (_, i) => 10 - i)), 10);
    const jitter = await page.evaluate(() => window.tarvoPage.gpuStats([2, 4, 4, 4, 5, 5, 7, 9], 8, 40, 100, "visible", false).jitterMs);
    assert.equal(jitter, 2);
  });
});

describe("display and audio checks", () => {
  test("the display stage shows its panel, times frames once and posts the result", async () => {
    const before = mock.posts.filter((p) => p.path === "/api/display").length;
    await show(running("display"));
    assert.equal(await page.locator("#displayManual").isVisible(), true);
    assert.equal(await page.locator("#audioManual").isVisible(), false);
    const posts = await waitForPost("/api/display", before + 1, 10000);
    const body = JSON.parse(posts[before].body);
    assert.deepEqual(Object.keys(body).sort(), ["colorDepth", "fps", "height", "jitterMs", "measured", "pixelRatio", "refreshHz", "visibility", "width"]);
    const screen = await page.evaluate(() => [screen.width, screen.height, screen.colorDepth || 24, devicePixelRatio || 1]);
    assert.deepEqual([body.width, body.height, body.colorDepth, body.pixelRatio], screen);
    assert.equal(body.visibility, "visible");
    assert.equal(body.measured, true);
    assert.ok(body.refreshHz > 5 && body.refreshHz === body.fps, JSON.stringify(body));
    assert.ok(body.jitterMs >= 0);

    // Swatches fill the overlay; a click or Escape closes it.
    const overlay = page.locator("#overlay");
    await page.locator('.swatch[title="Red"]').click();
    assert.equal(await overlay.isVisible(), true);
    assert.equal(await overlay.evaluate((o) => getComputedStyle(o).backgroundColor), "rgb(255, 0, 0)");
    assert.equal(await overlay.innerText(), "Click anywhere or press Esc to close");
    await page.keyboard.press("Escape");
    assert.equal(await overlay.isVisible(), false);
    await page.locator('.swatch[title="Gradient"]').click();
    assert.match(await overlay.evaluate((o) => getComputedStyle(o).backgroundImage), /linear-gradient\(135deg, rgb\(255, 0, 0\), rgb\(0, 255, 0\), rgb\(0, 0, 255\)\)/);
    await overlay.click();
    assert.equal(await overlay.isVisible(), false);
    assert.deepEqual(await page.locator(".swatch").evaluateAll((s) => s.map((b) => b.title)), ["Red", "Green", "Blue", "White", "Black", "Gradient"]);

    await show(running("display", { percent: 60 }));
    await page.waitForTimeout(1500);
    assert.equal(mock.posts.filter((p) => p.path === "/api/display").length, before + 1, "timed once per scan");
    // A next scan started elsewhere goes from "done" straight to "running" with a new start time.
    await show(idleState({ status: "done", startedAt: "2026-12-15T12:00:00+00:00" }));
    await show(running("display", { startedAt: "2026-12-15T12:05:00+00:00" }));
    await waitForPost("/api/display", before + 2, 10000);
    await show(running("audio"));
    assert.equal(await page.locator("#displayManual").isVisible(), false);
  });

  test("the audio panel plays tones and posts each answer", async () => {
    await show(running("audio"));
    assert.equal(await page.locator("#audioManual").isVisible(), true);
    // The tones must play without an error in this browser (it has a stereo panner).
    await page.locator("#toneLeft").click();
    await page.locator("#toneRight").click();
    const before = mock.posts.filter((p) => p.path === "/api/audio").length;
    for (const label of ["Nothing", "One side only", "I heard both"]) {
      await page.getByRole("button", { name: label }).click();
    }
    const posts = (await waitForPost("/api/audio", before + 3, 5000)).slice(before);
    assert.deepEqual(posts.map((p) => JSON.parse(p.body)), [
      { heard: "none", device: "", comment: "" },
      { heard: "one", device: "", comment: "" },
      { heard: "both", device: "", comment: "" },
    ]);
    assert.ok(posts.every((p) => p.type === "application/json"));
    assert.deepEqual(browser.errors, []);
    await show(idleState());
    assert.equal(await page.locator("#audioManual").isVisible(), false);
  });
});

describe("controls", () => {
  test("start, single-test start, refused start and stop", async () => {
    await show(idleState());
    mock.posts.length = 0;
    await page.getByRole("button", { name: "CPU only" }).click();
    await waitForPost("/api/start");
    assert.equal(mock.posts[0].query, "?tests=cpu");
    assert.equal(await page.locator("#actionNote").innerText(), "Running cpu only. Keep this window open.");

    // The start button stays disabled until the next event.
    assert.equal(await page.locator("#startBtn").isDisabled(), true);
    await show(idleState());
    mock.answer("/api/start", 409, "a scan is already running\n");
    await page.locator("#startBtn").click();
    await page.waitForFunction(() => document.getElementById("actionNote").textContent === "a scan is already running");
    assert.equal(await page.locator("#startBtn").isEnabled(), true);
    const starts = mock.posts.filter((p) => p.path === "/api/start");
    assert.equal(starts[1].query, "");
    mock.answer("/api/start", 200, '{"started":true}');

    await show(running("cpu"));
    await page.locator("#cancelBtn").click();
    await waitForPost("/api/cancel");
  });

  test("upload shows the link, or the agent's refusal after \"Upload failed: \"", async () => {
    const done = idleState({ status: "done", percent: 100, startedAt: "2026-12-15T12:00:00+00:00", current: "Scan complete", uploadUrl: "https://tarvopc.example/r/p" });
    done.report = { overall: { percent: 91, grade: "A", verdict: "Excellent", pass: true }, hostname: "h", os: "o", durationMs: 1000, findings: [] };
    await show(done);
    const line = page.locator("#uploadState");
    const cases = [
      [502, "upload failed: connection refused\n", "Upload failed: upload failed: connection refused", null],
      [400, "run a scan first\n", "Upload failed: run a scan first", null],
      [200, '{"id":"a","url":"https://tarvopc.example/r/a"}', "Uploaded: https://tarvopc.example/r/a", "https://tarvopc.example/r/a"],
      [200, '{"id":"a","url":"javascript:alert(3)"}', "Uploaded: javascript:alert(3)", null],
      // A path on the site shows the address the agent completed; one that browsers would read
      // as another host stays text.
      [200, '{"id":"p","url":"/r/p"}', "Uploaded: https://tarvopc.example/r/p", "https://tarvopc.example/r/p"],
      [200, '{"id":"b","url":"/\\\\evil.example/x"}', "Uploaded: /\\evil.example/x", null],
      [200, '{"id":"b","url":"//evil.example/x"}', "Uploaded: //evil.example/x", null],
      [200, '{"id":"b","url":"/\\t/evil.example/x"}', /^Uploaded: \/\s+\/evil.example\/x$/, null],
      [200, '{"id":"b","url":"https://a.example/\\nx"}', /^Uploaded: https:\/\/a.example\/\s*x$/, null],
      [200, "not json", /^Upload failed: /, null],
    ];
    for (const [status, body, want, href] of cases) {
      mock.answer("/api/upload", status, body);
      await page.locator("#uploadBtn").click();
      await page.waitForFunction(() => !document.getElementById("uploadBtn").disabled && document.getElementById("uploadState").textContent !== "Uploading…");
      if (want instanceof RegExp) assert.match(await line.innerText(), want);
      else assert.equal(await line.innerText(), want);
      const links = await line.locator("a").evaluateAll((as) => as.map((a) => [a.getAttribute("href"), a.target, a.rel]));
      assert.deepEqual(links, href ? [[href, "_blank", "noreferrer noopener"]] : []);
    }
    // A later event leaves the upload line alone.
    await show({ ...done, percent: 100 });
    assert.equal(await line.innerText().then((t) => t.startsWith("Upload failed: ")), true);
    assert.deepEqual(browser.dialogs, []);
  });
});

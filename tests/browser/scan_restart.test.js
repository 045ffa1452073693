// Stop and a quick restart while the page's graphics load runs, on the real agent program: the
// load of the stopped scan must end without posting, and the new scan must score only the load
// that ran in it. A WebGL stand-in makes the load last seconds, as on a slow GPU.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { checkGPUBody } from "./gpu_rules.js";
import { launch, slowWebGLInPage, startRealAgent } from "./harness.js";

describe("stop and restart during the graphics load", () => {
  let agent;
  let browser;
  let page;
  const gpuPosts = [];

  before(async () => {
    agent = await startRealAgent();
    browser = await launch();
    page = browser.page;
    page.on("request", (r) => {
      if (r.method() === "POST" && new URL(r.url()).pathname === "/api/gpu") gpuPosts.push(JSON.parse(r.postData()));
    });
    await page.addInitScript(slowWebGLInPage);
    await page.addInitScript(() => {
      // Every graphics load this page runs, with the scan it began in, and the most that ran at once.
      window.loads = [];
      window.mostAtOnce = 0;
      const isLoad = (n) => n.tagName === "CANVAS" && n.classList.contains("gl-load");
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) if (isLoad(n)) window.loads.push({ scanId: window.tarvoPage.page.scanId, on: true });
          for (const n of r.removedNodes) if (isLoad(n)) window.loads.find((l) => l.on).on = false;
        }
        window.mostAtOnce = Math.max(window.mostAtOnce, window.loads.filter((l) => l.on).length);
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(agent.base + "/");
    await page.waitForFunction(() => document.querySelectorAll("#stages .card").length === 11);
  });

  after(async () => {
    await browser?.close();
    const end = await agent?.stop();
    if (end) assert.deepEqual(end, { code: 0, signal: null }, agent.output());
  });

  const state = async () => (await fetch(agent.base + "/api/state")).json();

  test("the stopped scan's load ends unposted and the new scan scores its own", { timeout: 360000 }, async () => {
    await page.locator('#scopeActions button[data-tests="gpu"]').click();
    // The load yields to tasks only, so the page is polled by timer.
    await page.waitForFunction(() => !!document.querySelector("canvas.gl-load"), null, { polling: 100, timeout: 90000 });
    const first = (await state()).scanId;
    assert.equal((await page.evaluate(() => window.loads))[0].scanId, first);

    // Stop, then start again as soon as the page allows it.
    await page.locator("#cancelBtn").click();
    const restart = page.locator('#scopeActions button[data-tests="gpu"]');
    await page.waitForFunction(() => !document.querySelector('#scopeActions button[data-tests="gpu"]').disabled, null, { polling: 100 });
    await restart.click();
    await page.waitForFunction((old) => window.tarvoPage.page.value?.scanId && window.tarvoPage.page.value.scanId !== old, first, { polling: 100 });
    const second = (await state()).scanId;
    assert.notEqual(second, first);

    await page.waitForFunction(() => window.tarvoPage.page.value?.status === "done", null, { polling: 100, timeout: 180000 });
    const done = await state();
    assert.equal(done.scanId, second);

    // One load per scan, never two at once; the first ended without a result.
    const loads = await page.evaluate(() => window.loads);
    assert.deepEqual(loads.map((l) => [l.scanId, l.on]), [[first, false], [second, false]]);
    assert.equal(await page.evaluate(() => window.mostAtOnce), 1);
    assert.equal(gpuPosts.length, 1, JSON.stringify(gpuPosts));
    checkGPUBody(gpuPosts[0]);
    assert.equal(gpuPosts[0].scanId, second);

    // The new scan took that one result and scored it.
    const results = done.log.filter((e) => e.message.startsWith("Browser GPU test"));
    assert.deepEqual(results.map((e) => e.level), ["ok"]);
    const gpu = done.stages.find((s) => s.key === "gpu");
    assert.equal(gpu.metrics.find((m) => m.label === "Frames")?.value, String(gpuPosts[0].frames));

    // A late result of the stopped scan, as an older page would still send it, is not scored.
    const late = await fetch(agent.base + "/api/gpu", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ ...gpuPosts[0], fps: 1, scanId: first }),
    });
    assert.equal(late.status, 200);
    const after = await state();
    assert.equal(after.log.at(-1).message, "Browser GPU test of another scan ignored");
    assert.equal(after.log.at(-1).level, "warn");
    assert.deepEqual(browser.errors, []);
  });
});

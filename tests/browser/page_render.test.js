// The page drawn from States pushed by a stand-in agent: the idle page, the edge cases of the
// drawing that the real agent never sends (raw progress outside 0..100, exact elapsed times,
// a report without findings, malformed events) and hostile texts.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { idleState, openOnStandIn, screenshot, SITE, SITE_HOST } from "./harness.js";

let stand;
let mock;
let browser;
let page;
let show;

before(async () => {
  stand = await openOnStandIn();
  ({ mock, browser, page, show } = stand);
});

after(async () => {
  await stand?.close();
});

const text = (sel) => page.locator(sel).first().innerText();

function runningState(overrides = {}) {
  const s = idleState({ status: "running", startedAt: "2026-12-15T12:00:00+00:00", log: [], samples: [] });
  return { ...s, ...overrides };
}

describe("idle page", () => {
  test("shows the static texts, an empty ring, 0/11 and no report", async () => {
    await show(idleState());
    const body = (await page.locator("body").textContent()).replace(/\s+/g, " ");
    for (const t of [
      "Native hardware diagnostics",
      "The whole machine.",
      "Not just the browser.",
      "A real, component-by-component scan of this PC: firmware and memory modules, CPU throughput and throttling, RAM verification, disk SMART and I/O, GPU, network, display, audio, power, security and seven days of stability events. Every stage reports its own progress, evidence and verdict.",
      "Start the deep scan",
      "Stop",
      "Takes about 2–3 minutes. Keep this window open.",
      "Current operation",
      "Waiting to start",
      "No scan running",
      "Test matrix",
      "Each card is a real measurement, not a browser guess",
      "Live telemetry",
      "Test log",
      "Privacy:",
      "the report stays on this PC until you press Upload.",
    ]) {
      assert.ok(body.includes(t), "missing text: " + t);
    }
    assert.equal(await text("#statusText"), "Ready");
    assert.equal(await text("#adminText"), "Standard user — some sensors limited");
    assert.equal(await text("#percent"), "0");
    assert.equal(await text("#stageCount"), "0/11");
    assert.equal(await text("#findingCount"), "0");
    assert.equal(await text("#scoreNow"), "—");
    const empty = await page.locator("#ringBar").evaluate((el) => parseFloat(getComputedStyle(el).strokeDashoffset));
    assert.ok(Math.abs(empty - 389.56) < 0.01, "dash offset " + empty);
    assert.equal(await page.locator("#ringBar").evaluate((el) => getComputedStyle(el).strokeOpacity), "0");
    assert.equal(await page.locator("#report").isVisible(), false);
    assert.equal(await page.locator("#downloadBtn").isVisible(), false);
    assert.equal(await page.locator("#uploadBtn").isVisible(), false);
    assert.equal(await page.locator("#cancelBtn").isDisabled(), true);
    assert.equal(await page.locator("#startBtn").isEnabled(), true);
    assert.equal(await page.locator("#displayManual").isVisible(), false);
    assert.equal(await page.locator("#audioManual").isVisible(), false);
    assert.deepEqual(
      await page.locator("#scopeActions button").evaluateAll((bs) => bs.map((b) => [b.textContent, b.dataset.tests])),
      [["Full scan", ""], ["CPU only", "cpu"], ["Graphics only", "gpu"], ["Memory only", "memory"],
        ["Storage only", "storage"], ["Network only", "network"], ["Display only", "display"], ["Audio only", "audio"]],
    );
    const site = page.locator("header a.pill");
    assert.equal(await site.innerText(), SITE_HOST + " ↗");
    assert.equal(await site.getAttribute("href"), SITE);
    assert.equal(await site.getAttribute("target"), "_blank");
    assert.match(await site.getAttribute("rel"), /noreferrer/);
    const cards = await page.locator("#stages .card").evaluateAll((cs) => cs.map((c) => [c.dataset.status, c.querySelector(".score").textContent, c.querySelector(".summary").textContent]));
    assert.deepEqual(cards, Array(11).fill(["pending", "—", "Waiting"]));
    assert.deepEqual(browser.errors, []);
    assert.deepEqual(browser.consoleErrors, [], "no console errors or warnings (a refused load would show here)");
    await screenshot(page, "idle");
  });
});

describe("drawing a State", () => {
  test("clamps bars, shows five chips, the running score cell and the status colours", async () => {
    const s = runningState({ percent: 42, stage: "memory" });
    const st = (key) => s.stages.find((x) => x.key === key);
    Object.assign(st("inventory"), { status: "done", progress: 100, score: 88, summary: "Inventory read" });
    Object.assign(st("cpu"), {
      status: "warn", progress: 140, score: 61,
      metrics: [1, 2, 3, 4, 5, 6, 7].map((i) => ({ label: "M" + i, value: String(i * 10), ...(i === 2 ? { unit: "ms" } : {}) })),
    });
    Object.assign(st("memory"), { status: "running", progress: -5 });
    Object.assign(st("storage"), { status: "running", progress: 140 });
    Object.assign(st("gpu"), { status: "error", progress: 100, score: 0, summary: "" });
    Object.assign(st("network"), { status: "skipped", progress: 100, summary: "Not selected for this run." });
    Object.assign(st("display"), { status: "fail" });
    Object.assign(st("audio"), { status: "mystery", icon: "" });
    await show(s);

    const card = (key) => page.locator(`#stages .card[data-key="${key}"]`);
    const barRatio = (key) => card(key).evaluate((c) => {
      const fill = c.querySelector(".bar i");
      return fill.getBoundingClientRect().width / c.querySelector(".bar").getBoundingClientRect().width;
    });
    // Let the 0.35 s bar animation end before measuring.
    await page.waitForTimeout(500);
    assert.equal(await barRatio("storage"), 1, "progress 140 fills the bar");
    assert.equal(await barRatio("cpu"), 1);
    assert.equal(await barRatio("memory"), 0, "progress -5 leaves it empty");
    assert.equal(await card("memory").locator(".score").innerText(), "-5%");
    assert.equal(await card("storage").locator(".score").innerText(), "140%");
    assert.equal(await card("inventory").locator(".score").innerText(), "88");
    assert.equal(await card("stability").locator(".score").innerText(), "—");

    const chips = await card("cpu").locator(".chip").allInnerTexts();
    assert.deepEqual(chips, ["M1 10", "M2 20 ms", "M3 30", "M4 40", "M5 50"]);

    const summaries = {};
    for (const key of ["inventory", "gpu", "network", "display", "audio", "memory"]) {
      summaries[key] = await card(key).locator(".summary").innerText();
    }
    assert.deepEqual(summaries, {
      inventory: "Inventory read", gpu: "Failed", network: "Not selected for this run.",
      display: "Failed", audio: "Waiting", memory: "Running",
    });
    assert.equal(await card("audio").locator(".tile").innerText(), "•");

    // Status colours of the left edge and of the score cell.
    const edge = (key) => card(key).evaluate((c) => getComputedStyle(c, "::before").backgroundColor);
    const scoreColour = (key) => card(key).locator(".score").evaluate((e) => getComputedStyle(e).color);
    assert.equal(await edge("memory"), "rgb(69, 224, 255)");
    assert.equal(await edge("inventory"), "rgb(182, 255, 92)");
    assert.equal(await edge("cpu"), "rgb(255, 189, 89)");
    assert.equal(await edge("gpu"), "rgb(255, 107, 107)");
    assert.equal(await edge("display"), "rgb(255, 107, 107)");
    assert.equal(await edge("network"), "rgb(167, 139, 250)");
    assert.equal(await edge("stability"), "rgb(38, 59, 80)");
    assert.equal(await scoreColour("inventory"), "rgb(182, 255, 92)");
    assert.equal(await scoreColour("memory"), "rgb(69, 224, 255)");
    assert.equal(await scoreColour("cpu"), "rgb(255, 189, 89)");
    assert.equal(await scoreColour("gpu"), "rgb(255, 107, 107)");

    // Finished: inventory, cpu (warn), gpu (error), network (skipped); "fail" does not count.
    assert.equal(await text("#stageCount"), "4/11");
    assert.equal(await text("#scoreNow"), "…");
    assert.equal(await text("#statusText"), "Scanning");
    assert.equal(await page.locator("#statusPill").getAttribute("data-tone"), "live");
    assert.equal(await text("#actionNote"), "Scanning. Keep this window open.");
    assert.equal(await page.locator("#startBtn").isDisabled(), true);
    assert.equal(await page.locator("#cancelBtn").isEnabled(), true);
    assert.equal(await page.locator("#scopeActions button").evaluateAll((bs) => bs.every((b) => b.disabled)), true);
    const offset = await page.locator("#ringBar").evaluate((el) => parseFloat(el.style.strokeDashoffset));
    assert.ok(Math.abs(offset - 2 * Math.PI * 62 * 0.58) < 0.01, "ring offset " + offset);
    await screenshot(page, "running-edge-cases");
  });

  test("elapsed time, log window and chart scale", async () => {
    const cases = [
      [59999, "Elapsed 0:59"],
      [60000, "Elapsed 1:00"],
      [0, "Elapsed 0:00"],
      [-20, "Elapsed 0:00"],
      [125400, "Elapsed 2:05"],
      [(62 * 60 + 5) * 1000, "Elapsed 62:05"],
    ];
    for (const [ms, want] of cases) {
      await show(runningState({ elapsedMs: ms }));
      assert.equal(await text("#elapsed"), want, ms + " ms");
    }
    await show(runningState({ status: "error", elapsedMs: 61000, error: "scan cancelled", current: "Scan stopped" }));
    assert.equal(await text("#elapsed"), "Finished in 1:01");
    assert.equal(await text("#statusText"), "Stopped");
    assert.equal(await text("#actionNote"), "Scan stopped. Start again or download the partial log.");

    const log = Array.from({ length: 400 }, (_, i) => ({
      at: "12:00:" + String(i % 60).padStart(2, "0"), level: ["run", "ok", "warn", "error"][i % 4], message: "entry " + i,
    }));
    const samples = [
      { t: 1, cpu: 40, temp: 55, disk: 40, net: 0, gpu: 0 },
      { t: 2, cpu: 250, temp: 60, disk: 3, net: 12, gpu: 0 },
      { t: 3, cpu: 90, temp: 61, disk: 0, net: 0, gpu: 0, label: "x" },
    ];
    await show(runningState({ log, samples }));
    const lines = await page.locator("#log li").evaluateAll((ls) => ls.map((l) => l.querySelector(".msg").textContent));
    assert.equal(lines.length, 80);
    assert.equal(lines[0], "entry 320");
    assert.equal(lines[79], "entry 399");
    const colours = await page.locator("#log li").evaluateAll((ls) => ls.slice(0, 4).map((l) => getComputedStyle(l.querySelector(".msg")).color));
    assert.deepEqual(colours, ["rgb(169, 192, 211)", "rgb(182, 255, 92)", "rgb(255, 189, 89)", "rgb(255, 107, 107)"]);
    const scrolled = await page.locator("#log").evaluate((l) => l.scrollHeight > l.clientHeight && Math.abs(l.scrollTop + l.clientHeight - l.scrollHeight) <= 1);
    assert.ok(scrolled, "the log is scrolled to its newest line");
    const chart = await page.locator("#chart").evaluate((c) => [c.dataset.leftScale, c.dataset.rightScale]);
    assert.deepEqual(chart, ["250", "40"]);
    // The cpu series peaks at the top grid line (y = 12) where the sample of 250 sits: x of
    // sample 1 of 3 is the middle of the chart.
    const peak = await page.locator("#chart").evaluate((c) => {
      const w = Math.max(280, c.clientWidth || 600);
      const ratio = window.devicePixelRatio || 1;
      const px = c.getContext("2d").getImageData(Math.round((10 + (w - 20) / 2) * ratio), Math.round(12 * ratio), 1, 1).data;
      return [px[0], px[1], px[2]];
    });
    assert.deepEqual(peak, [69, 224, 255]);
  });

  test("a report with a null findings list, and a state without stages", async () => {
    const s = idleState({ status: "done", percent: 100, elapsedMs: 90000, startedAt: "2026-12-15T12:00:00+00:00", current: "Scan complete" });
    s.stages[1].findings = [{ severity: "warn", title: "Hot", detail: "d" }];
    s.stages[2].findings = [{ severity: "info", title: "Fine", detail: "d" }];
    s.report = { overall: { percent: 77, grade: "B", verdict: "Good", pass: true }, hostname: "box", os: "Windows 11", durationMs: 90000, findings: null };
    await show(s);
    assert.equal(await text("#findingCount"), "2");
    assert.equal(await text("#findings"), "No findings. Every measured stage passed.");
    assert.equal(await text("#reportMeta"), "77/100 · box · Windows 11 · 1:30");
    assert.equal(await text("#scoreNow"), "77");

    await show({ ...idleState(), stages: [] });
    assert.equal(await text("#stageCount"), "0/0");
    assert.equal(await page.locator("#stages .card").count(), 0);
    assert.equal(await page.locator("#report").isVisible(), false);
    assert.equal(await text("#scoreNow"), "—");
    // Download and upload stay offered once a scan has completed.
    assert.equal(await page.locator("#downloadBtn").isVisible(), true);
    assert.equal(await page.locator("#uploadBtn").isVisible(), true);
  });

  test("agent texts are shown as text and a malformed event is dropped", async () => {
    const evil = `<img src=x onerror=alert(1)>"'&`;
    const s = runningState({ stage: "cpu" });
    Object.assign(s.stages[1], {
      status: "running", progress: 10, summary: evil, label: evil, description: evil, icon: evil,
      metrics: [{ label: evil, value: evil, unit: evil }],
    });
    s.log = [{ at: evil, level: `x" onmouseover="alert(2)`, message: evil }];
    await show(s);
    mock.send("{ not json");
    mock.send('{"status": 5, "stages": "nope"}');
    await show(runningState({ stage: "cpu", stages: s.stages, log: s.log, current: evil }));
    assert.equal(await text("#current"), evil);
    const card = page.locator('#stages .card[data-key="cpu"]');
    assert.equal(await card.locator(".summary").innerText(), evil);
    assert.equal(await card.locator("h3").innerText(), evil);
    assert.equal(await card.locator(".chip").innerText(), `${evil} ${evil} ${evil}`);
    assert.equal(await page.locator("#log .msg").innerText(), evil);
    assert.equal(await page.locator("#stages img, #log img, #current img").count(), 0);
    await page.waitForTimeout(200);
    assert.deepEqual(browser.dialogs, []);
    assert.deepEqual(browser.consoleErrors, []);
    assert.deepEqual(browser.errors, []);
  });
});

// The page on the real agent: a scripted test build of the agent (real server, real event
// stream, real engine; only the stage functions are scripted) is driven from the page the way
// a user drives it, and the page must show what the engine produces.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";
import { checkGPUBody } from "./gpu_rules.js";
import { freePort, launch, screenshot, startAgent } from "./harness.js";

// Records the POSTs the page makes, with their bodies.
function recordPosts(page) {
  const posts = [];
  page.on("request", (r) => {
    if (r.method() === "POST") posts.push({ path: new URL(r.url()).pathname, query: new URL(r.url()).search, body: r.postData() });
  });
  return posts;
}

async function state(agent) {
  return (await fetch(agent.base + "/api/state")).json();
}

// A companion site on loopback whose answers the test chooses, one per upload.
async function startSite(answers) {
  const received = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      received.push({ path: req.url, body });
      const [status, text] = answers.shift() || [500, "no answer scripted"];
      res.writeHead(status, { "Content-Type": status < 300 ? "application/json" : "text/plain" });
      res.end(text);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { base: "http://127.0.0.1:" + server.address().port, received, close: () => new Promise((r) => server.close(r)) };
}

const card = (page, key) => page.locator(`#stages .card[data-key="${key}"]`);
const barRatio = (page, key) => card(page, key).evaluate((c) => {
  const fill = c.querySelector(".bar i");
  return fill.getBoundingClientRect().width / c.querySelector(".bar").getBoundingClientRect().width;
});
const edge = (page, key) => card(page, key).evaluate((c) => getComputedStyle(c, "::before").backgroundColor);

describe("a scripted scan on the agent", () => {
  let agent;
  let site;
  let browser;
  let page;
  let posts;

  before(async () => {
    site = await startSite([[500, "  disk full \n"], [201, '{"id":"abc","url":"https://tarvopc.example/r/abc"}']]);
    agent = await startAgent("tour", { site: site.base });
    browser = await launch();
    page = browser.page;
    posts = recordPosts(page);
    await page.goto(agent.base + "/");
    await page.waitForFunction(() => document.querySelectorAll("#stages .card").length === 11);
  });

  after(async () => {
    await browser?.close();
    await agent?.stop();
    await site?.close();
  });

  test("the idle agent", async () => {
    assert.equal(await page.locator("#stageCount").innerText(), "0/11");
    assert.equal(await page.locator("#statusText").innerText(), "Ready");
    assert.equal(await page.locator("#adminText").innerText(), "Standard user — some sensors limited");
    assert.equal(await page.locator("#report").isVisible(), false);
    assert.equal(await page.locator("header a.pill").innerText(), "tarvopc.example ↗");
    assert.equal(await page.locator("header a.pill").getAttribute("href"), "https://tarvopc.example");
    await screenshot(page, "agent-idle");
  });

  test("running: cards, clamped progress, chips, log window, chart scale, hostile summary", async () => {
    await page.locator("#startBtn").click();
    // The processor stage reported progress 140 (stored as 99) after 400 log lines and a cpu
    // sample of 250, and holds there for a moment.
    await page.waitForFunction(() => document.querySelector('#stages .card[data-key="cpu"] .score')?.textContent === "99%", null, { timeout: 10000 });
    assert.equal(await page.locator("#statusText").innerText(), "Scanning");
    assert.equal(await page.locator("#startBtn").isDisabled(), true);
    assert.equal(await page.locator("#cancelBtn").isEnabled(), true);
    assert.equal(await page.locator("#scoreNow").innerText(), "…");
    assert.match(await page.locator("#elapsed").innerText(), /^Elapsed \d+:\d\d$/);
    assert.equal(await page.locator("#current").innerText(), "Sustained load");
    assert.equal(await card(page, "cpu").getAttribute("data-status"), "running");
    assert.equal(await edge(page, "cpu"), "rgb(69, 224, 255)");
    assert.equal(await card(page, "inventory").locator(".score").innerText(), "90");
    assert.equal(await edge(page, "inventory"), "rgb(182, 255, 92)");
    assert.deepEqual(await card(page, "inventory").locator(".chip").allInnerTexts(), ["Memory 32 GB", "Board Example board"]);
    assert.equal(await card(page, "memory").locator(".score").innerText(), "—");

    const log = await page.locator("#log .msg").allInnerTexts();
    assert.equal(log.length, 80);
    assert.equal(log[0], "Processor step 322 of 400");
    assert.equal(log[79], "Sustained load");
    const s = await state(agent);
    assert.ok(s.log.length > 80);
    assert.equal(await page.locator("#chart").getAttribute("data-left-scale"), "250");
    await page.waitForTimeout(400); // the bar animation
    const ratio = await barRatio(page, "cpu");
    assert.ok(Math.abs(ratio - 0.99) < 0.005, "99 % bar, got " + ratio);
    await screenshot(page, "agent-running");

    // The memory stage reported -5 (stored as 0).
    await page.waitForFunction(() => document.querySelector('#stages .card[data-key="memory"] .score')?.textContent === "0%", null, { timeout: 10000 });
    await page.waitForTimeout(400);
    assert.equal(await barRatio(page, "memory"), 0);
    const cpu = card(page, "cpu");
    assert.equal(await cpu.getAttribute("data-status"), "warn");
    assert.equal(await cpu.locator(".score").innerText(), "61");
    assert.equal(await cpu.locator(".summary").innerText(), "<img src=x onerror=alert(1)>");
    assert.deepEqual(await cpu.locator(".chip").allInnerTexts(), ["Metric 1 10 ms", "Metric 2 20", "Metric 3 30 ms", "Metric 4 40", "Metric 5 50 ms"]);
    assert.equal(await page.locator("#stages img").count(), 0);
    assert.equal(await page.locator("#findingCount").innerText(), "1");
    assert.deepEqual(browser.dialogs, []);
  });

  test("graphics, display and audio stages take the page's results", async () => {
    // The graphics load blocks the page while it runs; wait for its POST from outside.
    const deadline = Date.now() + 60000;
    while (!posts.some((p) => p.path === "/api/gpu") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const gpuPosts = posts.filter((p) => p.path === "/api/gpu");
    assert.equal(gpuPosts.length, 1);
    const gpu = JSON.parse(gpuPosts[0].body);
    checkGPUBody(gpu);

    // The display stage shows its panel and gets the frame timing.
    await page.waitForFunction(() => !document.getElementById("displayManual").hidden, null, { timeout: 30000 });
    await page.waitForFunction(() => !document.getElementById("audioManual").hidden, null, { timeout: 30000 });
    assert.equal(await page.locator("#displayManual").isVisible(), false);
    const display = posts.filter((p) => p.path === "/api/display").map((p) => JSON.parse(p.body));
    assert.equal(display.length, 1);
    assert.equal(display[0].measured, true);
    assert.match(await card(page, "display").locator(".summary").innerText(), /^\d+ Hz measured$/);
    const gpuSummary = await card(page, "gpu").locator(".summary").innerText();
    assert.match(gpuSummary, /^\d+\.\d\d fps · (low|medium|high)$/);
    assert.ok(Math.abs(parseFloat(gpuSummary) - gpu.fps) <= 0.005 + 1e-9, gpuSummary);
    assert.ok(gpuSummary.endsWith(" · " + gpu.confidence));
    assert.equal(await card(page, "storage").getAttribute("data-status"), "skipped");
    assert.equal(await edge(page, "storage"), "rgb(167, 139, 250)");
    assert.equal(await card(page, "network").getAttribute("data-status"), "error");
    assert.equal(await edge(page, "network"), "rgb(255, 107, 107)");

    for (const label of ["Nothing", "One side only", "I heard both"]) await page.getByRole("button", { name: label }).click();
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Complete", null, { timeout: 30000 });
    const heard = posts.filter((p) => p.path === "/api/audio").map((p) => JSON.parse(p.body).heard);
    assert.deepEqual(heard, ["none", "one", "both"]);
    assert.equal(await card(page, "audio").locator(".summary").innerText(), "Heard: both");
    const s = await state(agent);
    const messages = s.log.map((e) => e.message);
    for (const h of heard) assert.ok(messages.includes("Audio check: " + h), "logged " + h);
    assert.ok(messages.some((m) => m.startsWith("Browser GPU test: ")));
    assert.ok(messages.some((m) => m.startsWith("Display timing: ")));
  });

  test("done: report panel, download and upload", async () => {
    const s = await state(agent);
    const overall = s.report.overall;
    assert.equal(await page.locator("#grade").innerText(), overall.grade);
    assert.equal(await page.locator("#verdict").innerText(), overall.verdict);
    assert.match(await page.locator("#reportMeta").innerText(), new RegExp(`^${overall.percent}/100 · TEST-PC · Windows 11 Pro · \\d+:\\d\\d$`));
    assert.equal(await page.locator("#scoreNow").innerText(), String(overall.percent));
    assert.equal(await page.locator("#percent").innerText(), "100");
    assert.equal(await page.locator("#actionNote").innerText(), "Scan complete. Download the JSON or upload the report.");
    assert.match(await page.locator("#elapsed").innerText(), /^Finished in \d+:\d\d$/);
    assert.equal(await page.locator("#findingCount").innerText(), String(s.report.findings.length));
    const boxes = await page.locator("#findings .finding").evaluateAll((fs) => fs.map((f) => [
      f.dataset.severity, f.querySelector("b").textContent, getComputedStyle(f).borderLeftColor, f.querySelector("small")?.textContent ?? null,
    ]));
    assert.deepEqual(boxes.map((b) => b[1]), s.report.findings.map((f) => f.title));
    const colour = { critical: "rgb(255, 107, 107)", warn: "rgb(255, 189, 89)", info: "rgb(69, 224, 255)" };
    for (const [severity, , border] of boxes) assert.equal(border, colour[severity]);
    assert.deepEqual(boxes.find((b) => b[1] === "Clock drops under load"), ["warn", "Clock drops under load", colour.warn, "Fix: Check the cooler"]);
    assert.equal(await page.locator("#findings p", { hasText: "<b>bold</b> & more" }).count(), 1);
    assert.ok(boxes.some((b) => b[0] === "critical" && b[3] === null));

    const download = page.locator("#downloadBtn");
    assert.equal(await download.isVisible(), true);
    assert.equal(await download.getAttribute("href"), "/api/report");
    assert.equal(await download.innerText(), "Download JSON");
    const res = await fetch(agent.base + "/api/report");
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("content-disposition"), `attachment; filename="tarvo-deep-scan-${s.report.id}.json"`);
    await screenshot(page, "agent-done");

    // The site refuses the first upload and stores the second.
    const line = page.locator("#uploadState");
    await page.locator("#uploadBtn").click();
    await page.waitForFunction(() => document.getElementById("uploadState").textContent.startsWith("Upload failed: "), null, { timeout: 35000 });
    assert.equal(await line.innerText(), "Upload failed: upload failed: disk full");
    assert.equal(await page.locator("#uploadBtn").isEnabled(), true);
    await page.locator("#uploadBtn").click();
    await page.waitForFunction(() => document.getElementById("uploadState").textContent.startsWith("Uploaded: "), null, { timeout: 35000 });
    assert.equal(await line.innerText(), "Uploaded: https://tarvopc.example/r/abc");
    assert.equal(await line.locator("a").getAttribute("href"), "https://tarvopc.example/r/abc");
    assert.equal(site.received.length, 2);
    assert.equal(site.received[0].path, "/api/deep-reports");
    assert.equal(JSON.parse(site.received[1].body).id, s.report.id);
    assert.deepEqual(browser.dialogs, []);
    assert.deepEqual(browser.errors, []);
  });
});

describe("the page and the agent's lifetime", () => {
  test("keeps the last state while the agent is away and comes back when it returns; Stop cancels", async () => {
    const port = await freePort();
    let agent = await startAgent("quick", { port });
    const browser = await launch();
    const { page } = browser;
    try {
      const posts = recordPosts(page);
      await page.goto(agent.base + "/");
      await page.waitForFunction(() => document.querySelectorAll("#stages .card").length === 11);
      await page.getByRole("button", { name: "CPU only" }).click();
      await page.waitForFunction(() => document.getElementById("statusText").textContent === "Complete", null, { timeout: 10000 });
      assert.equal(posts.find((p) => p.path === "/api/start").query, "?tests=cpu");
      assert.equal(await page.locator("#stageCount").innerText(), "11/11");

      await agent.stop();
      await page.waitForTimeout(1500);
      assert.equal(await page.locator("#statusText").innerText(), "Complete");
      assert.equal(await page.locator("#report").isVisible(), true);
      assert.equal(await page.locator("#stageCount").innerText(), "11/11");

      agent = await startAgent("hold", { port });
      const back = Date.now();
      await page.waitForFunction(() => document.getElementById("statusText").textContent === "Ready", null, { timeout: 6000 });
      assert.ok(Date.now() - back < 4500, `page came back after ${Date.now() - back} ms`);
      // The download and upload buttons stay once a scan has completed on this page.
      assert.equal(await page.locator("#downloadBtn").isVisible(), true);
      assert.equal(await page.locator("#report").isVisible(), false);

      await page.getByRole("button", { name: "CPU only" }).click();
      await page.waitForFunction(() => document.getElementById("current").textContent === "Holding until stopped", null, { timeout: 10000 });
      await page.locator("#cancelBtn").click();
      await page.waitForFunction(() => document.getElementById("statusText").textContent === "Stopped", null, { timeout: 10000 });
      assert.equal(await page.locator("#actionNote").innerText(), "Scan stopped. Start again or download the partial log.");
      assert.equal(await page.locator("#startBtn").isEnabled(), true);
      assert.equal(await page.locator("#cancelBtn").isDisabled(), true);
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
      await agent.stop();
    }
  });
});

// The History panel on the real agent program: three small memory scans started from the page
// are listed newest first, two of them are compared stage by stage with each metric judged by
// its direction, and one is deleted, file and all.
import assert from "node:assert/strict";
import { readFile, stat } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch, startRealAgent } from "./harness.js";

const require = createRequire(import.meta.url);

describe("history of this machine's reports", () => {
  let agent;
  let browser;
  let page;

  before(async () => {
    // The smallest buffer (32 MB) keeps each memory scan to a few seconds.
    agent = await startRealAgent({ extra: ["-memory-mb", "32"] });
    browser = await launch();
    page = browser.page;
    await page.goto(agent.base + "/");
    await page.waitForFunction(() => document.querySelectorAll("#stages .card").length === 11);
  });

  after(async () => {
    await browser?.close();
    const end = await agent?.stop();
    if (end) assert.deepEqual(end, { code: 0, signal: null }, agent.output());
  });

  const reportFile = (id) => path.join(agent.scratch, "TarvoPC", `deep-scan-${id}.json`);
  const rows = () => page.locator("#historyRows tr");

  test("three scans listed, two compared, one deleted", { timeout: 120000 }, async () => {
    assert.equal(await page.locator("#historyEmpty").isVisible(), true);
    const ids = [];
    for (let i = 1; i <= 3; i++) {
      await page.locator('#scopeActions button[data-tests="memory"]').click();
      await page.waitForFunction((n) => document.querySelectorAll("#historyRows tr").length === n, i, { timeout: 60000 });
      ids.unshift(await page.evaluate(() => window.tarvoPage.page.value.report.id));
      await page.waitForFunction(() => !document.getElementById("startBtn").disabled);
    }
    // Newest first, each with its grade, score and what it scanned.
    assert.deepEqual(await rows().evaluateAll((trs) => trs.map((tr) => tr.dataset.id)), ids);
    const first = await rows().first().locator("td").allInnerTexts();
    assert.match(first[1], /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
    assert.match(first[2], /^[A-E][+]?$/);
    assert.match(first[3], /^\d+$/);
    assert.equal(first[4], "Memory");
    assert.equal(await page.locator("#trendChart").getAttribute("data-points"), await page.evaluate(
      () => window.tarvoPage.saved.reports.slice().reverse().map((r) => r.percent).join(",")));
    await page.locator("#trendStage").selectOption("memory");
    assert.match(await page.locator("#trendChart").getAttribute("aria-label"), /^Memory score over 3 reports, oldest first: \d+, \d+, \d+$/);

    // Two scans whose random latency differs (ns: rarely the same twice).
    const latency = {};
    for (const id of ids) {
      const r = await (await fetch(`${agent.base}/api/reports/${id}`)).json();
      latency[id] = r.stages.find((s) => s.key === "memory").metrics.find((m) => m.label === "Random latency").value;
    }
    const pair = [[2, 0], [2, 1], [1, 0]].map(([a, b]) => [ids[a], ids[b]]).find(([a, b]) => latency[a] !== latency[b]);
    assert.ok(pair, "three scans with the same latency: " + JSON.stringify(latency));
    assert.equal(await page.locator("#compareBtn").isDisabled(), true);
    for (const id of pair) await page.locator(`#historyRows input[data-compare="${id}"]`).check();
    await page.locator("#compareBtn").click();
    const row = page.locator('#comparison tr.metric[data-label="Random latency"]');
    await row.waitFor();
    const [, before, after, unit, change] = await row.locator("td").allInnerTexts();
    assert.equal(before, latency[pair[0]]);
    assert.equal(after, latency[pair[1]]);
    assert.equal(unit, "ns/access");
    const lower = Number(after) < Number(before);
    assert.equal(change, (lower ? "" : "+") + String(Number(after) - Number(before)) + (lower ? " ▲ better" : " ▼ worse"));
    assert.equal(await row.locator(".verdict").getAttribute("data-verdict"), lower ? "better" : "worse");
    assert.equal(await page.locator('#comparison tr.stage[data-key="memory"] td').first().innerText(), "Memory");

    // The list, the trend and the comparison as a screen reader meets them.
    await page.evaluate(await readFile(require.resolve("axe-core/axe.min.js"), "utf8"));
    const result = await page.evaluate(() => window.axe.run(document.getElementById("history"), { resultTypes: ["violations"] }));
    const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
    assert.deepEqual(bad.map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).join(", ")), []);

    // Deleting asks twice, then the row and the file are gone.
    const gone = ids[1];
    await stat(reportFile(gone));
    const del = page.locator(`#historyRows button[data-delete="${gone}"]`);
    await del.click();
    assert.equal(await del.innerText(), "Confirm delete");
    assert.equal(await rows().count(), 3);
    await del.click();
    await page.waitForFunction(() => document.querySelectorAll("#historyRows tr").length === 2);
    assert.equal(await page.locator("#historyNote").innerText(), "Report deleted.");
    assert.deepEqual(await rows().evaluateAll((trs) => trs.map((tr) => tr.dataset.id)), [ids[0], ids[2]]);
    await assert.rejects(stat(reportFile(gone)), { code: "ENOENT" });
    await stat(reportFile(ids[0]));

    assert.deepEqual(browser.errors, []);
    assert.deepEqual(browser.dialogs, []);
  });
});

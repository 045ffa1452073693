// Taking an upload back: a scan of the scripted agent is uploaded from the page to the real
// companion site on loopback, then removed again with the page's "Remove from site".
import assert from "node:assert/strict";
import { readFile, stat } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch, startAgent, startCompanionSite } from "./harness.js";

async function state(agent) {
  return (await fetch(agent.base + "/api/state")).json();
}

describe("an uploaded report taken back from the site", () => {
  let site;
  let agent;
  let browser;
  let page;

  before(async () => {
    site = await startCompanionSite();
    agent = await startAgent("quick", { site: site.base });
    browser = await launch();
    page = browser.page;
    await page.goto(agent.base + "/");
    await page.waitForFunction(() => document.querySelectorAll("#stages .card").length === 11);
  });

  after(async () => {
    await browser?.close();
    await agent?.stop();
    await site?.stop();
  });

  test("upload, Remove from site, and the report is gone", async () => {
    await page.locator("#startBtn").click();
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Complete", null, { timeout: 30000 });
    assert.equal(await page.locator("#removeBtn").isVisible(), false);

    await page.locator("#uploadBtn").click();
    await page.waitForFunction(() => document.getElementById("uploadState").textContent.startsWith("Uploaded: "), null, { timeout: 35000 });
    const link = await page.locator("#uploadState a").getAttribute("href");
    assert.match(link, new RegExp("^" + site.base + "/r/[A-Za-z0-9_-]+$"));
    assert.equal((await fetch(link)).status, 200);

    // The receipt beside the saved report holds the token; nothing the user sees does.
    const report = (await state(agent)).report;
    const receiptFile = path.join(agent.scratch, `deep-scan-${report.id}.upload.json`);
    const receipt = JSON.parse(await readFile(receiptFile, "utf8"));
    assert.deepEqual(Object.keys(receipt), ["id", "url", "deleteToken", "uploadedAt"]);
    assert.equal(receipt.url, link);
    assert.equal((await stat(receiptFile)).mode & 0o777, 0o600);
    assert.ok(receipt.deleteToken.length >= 22);
    assert.ok(!(await page.locator("body").innerText()).includes(receipt.deleteToken));
    assert.ok(!JSON.stringify(await state(agent)).includes(receipt.deleteToken));

    const remove = page.getByRole("button", { name: "Remove from site" });
    assert.equal(await remove.isVisible(), true);
    await remove.click();
    await page.waitForFunction(() => document.getElementById("uploadState").textContent === "Report removed from site.", null, { timeout: 35000 });
    assert.equal(await page.locator("#uploadState a").count(), 0);
    assert.equal(await remove.isVisible(), false);
    assert.equal((await fetch(link)).status, 404);
    assert.equal((await fetch(site.base + "/api/deep-reports/" + receipt.id)).status, 404);
    await assert.rejects(stat(receiptFile), { code: "ENOENT" });

    const s = await state(agent);
    assert.ok(s.log.some((e) => e.level === "ok" && e.message === "Report removed from site"));
    assert.equal(s.uploadUrl, undefined);
    assert.deepEqual(browser.errors, []);
    assert.deepEqual(browser.dialogs, []);
  });
});

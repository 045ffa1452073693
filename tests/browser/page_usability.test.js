// Keyboard and screen reader use of the scan page, against the stand-in agent: every metric
// reachable, the audio question in view, the colour layer modal, a stopped agent said aloud, and
// axe-core finding nothing serious on the idle, running and done pages.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { idleState, openOnStandIn } from "./harness.js";

const require = createRequire(import.meta.url);

let stand;
let mock;
let page;
let show;

before(async () => {
  stand = await openOnStandIn();
  ({ mock, page, show } = stand);
});

after(async () => {
  await stand?.close();
});

function running(stage, overrides = {}) {
  const s = idleState({ status: "running", stage, startedAt: "2026-12-15T12:00:00+00:00", log: [], samples: [], ...overrides });
  for (const st of s.stages) if (st.key === stage) Object.assign(st, { status: "running", progress: 5 });
  return s;
}

const card = (key) => page.locator(`#stages .card[data-key="${key}"]`);

// Tabs forward until `locator` has focus; fails after `limit` presses.
async function tabTo(locator, limit = 60) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    if (await locator.evaluate((el) => el === document.activeElement)) return;
  }
  assert.fail("never reached by Tab");
}

describe("stage cards", () => {
  test("a card with eight metrics expands and folds by keyboard alone, across redraws", async () => {
    await page.setViewportSize({ width: 1440, height: 1000 });
    const s = running("security");
    const labels = ["Secure Boot", "TPM", "Defender", "Firewall", "Encryption", "UAC", "Pending reboot", "Latest update"];
    const security = s.stages.find((st) => st.key === "security");
    security.metrics = labels.map((label, i) => ({ label, value: "v" + i }));
    // Five metrics exactly: no control.
    s.stages.find((st) => st.key === "cpu").metrics = [1, 2, 3, 4, 5].map((i) => ({ label: "M" + i, value: String(i) }));
    await show(s);

    assert.equal(await card("cpu").locator("button.more").count(), 0);
    const more = card("security").locator("button.more");
    assert.equal(await more.innerText(), "Show all 8");
    assert.equal(await more.getAttribute("aria-expanded"), "false");
    assert.equal(await card("security").locator(".chip").count(), 5);

    await page.locator("body").focus();
    await tabTo(more);
    await page.keyboard.press("Enter");
    assert.deepEqual(await card("security").locator(".chip b").allInnerTexts(), labels);
    assert.equal(await more.getAttribute("aria-expanded"), "true");
    assert.equal(await more.innerText(), "Show fewer");
    const controlled = await more.getAttribute("aria-controls");
    assert.equal(await card("security").locator(".chips").getAttribute("id"), controlled);

    // The next State redraws the grid: the card stays open and the button keeps focus.
    await show({ ...s, percent: 40 });
    assert.equal(await card("security").locator(".chip").count(), 8);
    assert.equal(await more.evaluate((el) => el === document.activeElement), true);

    await page.keyboard.press("Space");
    assert.equal(await card("security").locator(".chip").count(), 5);
    assert.equal(await more.getAttribute("aria-expanded"), "false");
  });

  test("skipped and pending cards show a dash; the security symbol is drawn, not a glyph", async () => {
    const s = running("cpu");
    Object.assign(s.stages.find((st) => st.key === "network"), { status: "skipped", score: 0, progress: 100 });
    Object.assign(s.stages.find((st) => st.key === "gpu"), { status: "done", score: 0, progress: 100 });
    await show(s);
    assert.equal(await card("network").locator(".score").innerText(), "—");
    assert.equal(await card("stability").locator(".score").innerText(), "—");
    // A measured zero is still a zero.
    assert.equal(await card("gpu").locator(".score").innerText(), "0");
    assert.equal(await card("security").locator(".tile svg").count(), 1);
    assert.equal(await card("security").locator(".tile").innerText(), "");
    assert.equal(await card("power").locator(".tile").innerText(), "⚡");
  });
});

describe("manual checks", () => {
  test("the audio question scrolls into view with focus on its first button", async () => {
    for (const [width, height] of [[1366, 657], [1280, 720], [1920, 970]]) {
      await page.setViewportSize({ width, height });
      await show(idleState());
      await page.evaluate(() => window.scrollTo(0, 0));
      await show(running("audio"));
      const first = page.locator("#toneLeft");
      await page.waitForFunction(() => document.activeElement?.id === "toneLeft");
      for (const b of [first, page.getByRole("button", { name: "Nothing" })]) {
        const box = await b.boundingBox();
        assert.ok(box.y >= 0 && box.y + box.height <= height, `${width}x${height}: button at y=${box.y}`);
      }
      // Later States of the same stage leave focus and scrolling to the user.
      await page.evaluate(() => {
        document.getElementById("log").focus({ preventScroll: true });
        window.scrollTo(0, 0);
      });
      await show(running("audio", { percent: 70 }));
      assert.equal(await page.evaluate(() => window.scrollY), 0);
      assert.equal(await first.evaluate((el) => el === document.activeElement), false);
    }
    assert.equal(await page.locator("#current").getAttribute("aria-live"), "polite");
    await page.setViewportSize({ width: 1440, height: 1000 });
  });

  test("Tab stays on the colour layer until it closes", async () => {
    await show(running("display"));
    const red = page.locator('.swatch[title="Red"]');
    await red.focus();
    await page.keyboard.press("Enter");
    const overlay = page.locator("#overlay");
    assert.equal(await overlay.isVisible(), true);
    for (const key of ["Tab", "Tab", "Shift+Tab", "Tab"]) {
      await page.keyboard.press(key);
      assert.equal(await overlay.evaluate((el) => el === document.activeElement), true, "after " + key);
    }
    await page.keyboard.press("Escape");
    assert.equal(await overlay.isVisible(), false);
    assert.equal(await red.evaluate((el) => el === document.activeElement), true);
    // Closed, Tab moves on as usual.
    await page.keyboard.press("Tab");
    assert.equal(await red.evaluate((el) => el === document.activeElement), false);
  });
});

describe("an agent that stops answering", () => {
  const AWAY = "The agent is not answering — is its window still open?";

  test("start, stop and the audio answer each say so, and the pill leaves 'Scanning'", async () => {
    await show(running("audio"));
    // Requests to a closed port fail as they do when the agent's window is closed.
    await page.route("**/api/**", (route) => route.abort("connectionrefused"));
    try {
      await page.getByRole("button", { name: "I heard both" }).click();
      await page.waitForFunction((t) => document.getElementById("actionNote").textContent === t, AWAY);
      assert.equal(await page.locator("#statusText").innerText(), "Agent not answering");
      assert.equal(await page.locator("#statusPill").getAttribute("data-tone"), "bad");

      await show(running("cpu"));
      assert.equal(await page.locator("#statusText").innerText(), "Scanning");
      await page.locator("#cancelBtn").click();
      await page.waitForFunction((t) => document.getElementById("actionNote").textContent === t, AWAY);

      await show(idleState());
      await page.locator("#startBtn").click();
      await page.waitForFunction((t) => document.getElementById("actionNote").textContent === t, AWAY);
      assert.equal(await page.locator("#startBtn").isEnabled(), true);
      // No scan was running: the pill has nothing to correct.
      assert.equal(await page.locator("#statusText").innerText(), "Ready");
    } finally {
      await page.unroute("**/api/**");
    }
  });

  test("the event stream closing mid-scan turns the pill", async () => {
    await show(running("cpu"));
    mock.dropStreams();
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Agent not answering");
    assert.equal(await page.locator("#actionNote").innerText(), AWAY);
    // The page reconnects and the next State restores it.
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Scanning", null, { timeout: 8000 });
  });
});

describe("axe-core", () => {
  test("no serious or critical violation and no landmark violation on the idle, running and done pages", async () => {
    const source = await readFile(require.resolve("axe-core/axe.min.js"), "utf8");
    const done = idleState({ status: "done", startedAt: "2026-12-15T12:00:00+00:00", percent: 100 });
    for (const st of done.stages) Object.assign(st, { status: "done", progress: 100, score: 90, summary: "ok", metrics: [{ label: "A", value: "1" }] });
    // One card with a "Show all" control, opened, so the control and the long list are checked too.
    done.stages[1].metrics = [1, 2, 3, 4, 5, 6, 7, 8].map((i) => ({ label: "M" + i, value: String(i) }));
    done.report = { overall: { grade: "A", verdict: "Healthy", percent: 90 }, findings: [{ severity: "warn", title: "T", detail: "D", fix: "F" }], hostname: "h", os: "o", durationMs: 1000 };
    for (const [name, state] of [["idle", idleState()], ["running", running("audio")], ["done", done]]) {
      await show(state);
      if (name === "done") await card("cpu").locator("button.more").click();
      // The page's own policy allows no injected script element; evaluate runs it directly.
      await page.evaluate(source);
      const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
      const bad = result.violations.filter((v) =>
        v.impact === "serious" || v.impact === "critical" || ["region", "landmark-one-main"].includes(v.id) || v.id.startsWith("landmark"));
      assert.deepEqual(bad.map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).join(", ")), [], name);
    }
  });
});

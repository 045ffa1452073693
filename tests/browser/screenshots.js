// Screenshots of the real page during and after a full scan of this machine, taken by the
// release build's agent with its own probe set, a loopback companion site (tarvo-site) for the
// network stage and the upload, and headless Chromium answering the page's tone question.
//
//   scripts/isolated npm run screenshots              (writes build/screenshots/)
//   scripts/isolated npm run screenshots -- --docs    (writes docs/screenshots/ and
//                                                      docs/example-report.json)
//
// It prints the report's "system" dictionary. A full scan takes a few minutes: the memory and
// storage stages use their default 256 MB.
import { spawn } from "node:child_process";
import { copyFile, mkdir, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { buildDir, freePort, launch, root, startRealAgent } from "./harness.js";

const docs = process.argv.includes("--docs");
const outDir = path.join(root, docs ? "docs/screenshots" : "build/screenshots");

async function startSite() {
  const port = await freePort();
  const db = await mkdtemp(path.join(os.tmpdir(), "tarvo-site-"));
  const child = spawn(path.join(buildDir, "tarvo-site"), ["-addr", "127.0.0.1:" + port, "-db", path.join(db, "site.sqlite")], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const base = "http://127.0.0.1:" + port;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(base + "/healthz")).ok) break;
    } catch (_) {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    base,
    port,
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => child.on("exit", r));
      await rm(db, { recursive: true, force: true });
    },
  };
}

const site = await startSite();
const agent = await startRealAgent({
  probes: process.env.TARVO_PROBES || "",
  extra: ["-site", site.base],
  // The network stage measures against the loopback site only.
  env: { TARVO_LATENCY_PROBE: "127.0.0.1:" + site.port, TARVO_COMPANION_HOST: "localhost" },
});
const browser = await launch({ width: 1280, height: 900 });
let failed = false;
try {
  const page = browser.page;
  await mkdir(outDir, { recursive: true });
  await page.goto(agent.base + "/");
  await page.waitForFunction(() => document.querySelectorAll("#stages .card").length === 11);
  await page.locator("#startBtn").click();

  // During the scan: once the processor stage is under way.
  await page.waitForFunction(() => document.querySelector('#stages .card[data-key="memory"]')?.dataset.status === "running", null, { timeout: 120000 });
  await page.screenshot({ path: path.join(outDir, "scan-running.png") });

  await page.waitForFunction(() => !document.getElementById("audioManual").hidden, null, { timeout: 300000 });
  await page.locator('button[data-heard="both"]').click();
  await page.waitForFunction(() => !document.getElementById("report").hidden, null, { timeout: 120000 });
  await page.screenshot({ path: path.join(outDir, "scan-done.png"), fullPage: true });

  const state = await (await fetch(agent.base + "/api/state")).json();
  console.log(JSON.stringify(state.report?.system ?? null, null, 2));
  if (docs && state.reportPath) await copyFile(state.reportPath, path.join(root, "docs/example-report.json"));
  console.log("screenshots in " + path.relative(root, outDir));
} catch (e) {
  failed = true;
  console.error(e);
  console.error(agent.output());
} finally {
  await browser.close();
  await agent.stop();
  await site.stop();
}
process.exit(failed ? 1 : 0);

// Test harness for the scan page: a headless Debian chromium driven by playwright-core, a
// stand-in agent (a node server that serves the real page and pushes chosen States on its event
// stream), the scripted agent from the release build (testing/scripted_agent.cpp) and the
// real agent program.
//
// Run inside the loopback-only namespace, after building build/release:
//   scripts/isolated npm test
// TARVO_BUILD_DIR points at another build folder; CHROMIUM at another browser binary.
// Screenshots go to build/test-results/, never beside committed files.
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm, mkdir } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "../..");
export const pagePath = path.join(root, "web/page/index.html");
export const buildDir = process.env.TARVO_BUILD_DIR || path.join(root, "build/release");
export const resultsDir = path.join(root, "build/test-results");
export const SITE = "https://tarvopc.example";
export const SITE_HOST = "tarvopc.example";

// A WebGL stand-in for the graphics load that lasts seconds yet lets the page act between its
// yields: drawing does nothing, each read-back takes 2 ms and each zero-delay yield 150 ms
// (the load's frame time is all it counts, so it still ends after 2.5 s of read-backs, some
// 60 yields later). Runs in the page, through addInitScript or evaluate; `restoreStub` undoes it.
export function slowWebGLInPage() {
  const gl2 = WebGL2RenderingContext.prototype;
  const draw = gl2.drawArrays;
  const read = gl2.readPixels;
  const timer = window.setTimeout;
  gl2.drawArrays = function () {};
  gl2.readPixels = function (...args) {
    const until = performance.now() + 2;
    while (performance.now() < until);
    return read.apply(this, args);
  };
  window.setTimeout = (fn, ms, ...rest) => timer(fn, ms === 0 ? 150 : ms, ...rest);
  window.restoreStub = () => {
    gl2.drawArrays = draw;
    gl2.readPixels = read;
    window.setTimeout = timer;
  };
}

// Starts chromium with a fresh profile; nothing is downloaded, nothing leaves loopback.
export async function launch({ width = 1440, height = 1000 } = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), "tarvo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
    viewport: { width, height },
  });
  const page = context.pages()[0] || (await context.newPage());
  const dialogs = [];
  const errors = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  const consoleErrors = [];
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") consoleErrors.push(m.text());
  });
  return {
    context,
    page,
    dialogs,
    errors,
    consoleErrors,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  await mkdir(resultsDir, { recursive: true });
  const file = path.join(resultsDir, name + ".png");
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// The page as the agent embeds it: the companion site placeholders filled in.
export async function embeddedPage() {
  const html = await readFile(pagePath, "utf8");
  return html.replaceAll("@TARVO_SITE_HOST@", SITE_HOST).replaceAll("@TARVO_SITE@", SITE);
}

const catalogue = [
  ["inventory", "System inventory", "CPU, motherboard, BIOS, RAM modules, GPUs, disks, monitors, adapters, battery", "▤", 5],
  ["cpu", "Processor", "Single-core and all-core throughput, then a sustained load to expose throttling", "▦", 18],
  ["memory", "Memory", "Allocate, write, read and verify a large buffer; measure bandwidth and random latency", "▥", 14],
  ["storage", "Storage", "Sequential and random read/write on a temporary file; SMART/reliability counters", "▣", 20],
  ["gpu", "Graphics", "Adapter, driver and VRAM; WebGL shader load with frame pacing", "◈", 12],
  ["network", "Network", "Adapter link, gateway latency, DNS and real download/upload throughput", "⇅", 10],
  ["display", "Display", "Resolution, refresh, colour depth; frame pacing and full-screen panel patterns", "▭", 5],
  ["audio", "Audio", "Output devices; left/right channel tone check", "♪", 3],
  ["power", "Power & thermal", "Battery design/full charge, AC state, temperatures and stress retention", "⚡", 5],
  ["security", "Security & OS", "Secure Boot, TPM, Defender, firewall, encryption, pending reboot and updates", "⛨", 4],
  ["stability", "Stability", "WHEA, disk, bugcheck and critical system events from the last seven days", "✚", 4],
];

// The State of an agent that has run no scan, in the agent's own JSON shape.
export function idleState(overrides = {}) {
  return {
    status: "idle",
    stage: "",
    current: "",
    percent: 0,
    elapsedMs: 0,
    stages: catalogue.map(([key, label, description, icon, weight]) => ({
      key, label, description, icon, weight, status: "pending", progress: 0, score: 0,
      summary: "", metrics: [], findings: [],
    })),
    log: null,
    samples: null,
    platform: "Linux amd64",
    admin: false,
    ...overrides,
  };
}

// A stand-in agent: serves the page and lets a test push States down the event stream and
// decide the answers of the control routes. Every POST is recorded.
export async function startStandIn() {
  const html = await embeddedPage();
  const streams = new Set();
  const posts = [];
  const answers = new Map(); // path -> { status, body }
  let last = JSON.stringify(idleState());
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (req.method === "POST") {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        posts.push({ path: url.pathname, query: url.search, body, type: req.headers["content-type"] || "" });
        const a = answers.get(url.pathname) || { status: 200, body: '{"ok":true}' };
        res.writeHead(a.status, { "Content-Type": a.status < 300 ? "application/json" : "text/plain; charset=utf-8" });
        res.end(a.body);
      });
      return;
    }
    if (url.pathname === "/") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
      res.end(html);
    } else if (url.pathname === "/api/events") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      res.write("data: " + last + "\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
    } else if (url.pathname === "/api/state") {
      res.writeHead(200, { "Content-Type": "application/json", "Cache-Control": "no-store" });
      res.end(last);
    } else if (url.pathname === "/api/reports") {
      res.writeHead(200, { "Content-Type": "application/json", "Cache-Control": "no-store" });
      res.end('{"reports":[],"skipped":0}');
    } else if (url.pathname === "/api/report") {
      res.writeHead(200, { "Content-Type": "application/json", "Content-Disposition": 'attachment; filename="tarvo-deep-scan-x.json"' });
      res.end("{}\n");
    } else {
      res.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
      res.end("404 page not found\n");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = "http://127.0.0.1:" + server.address().port;
  return {
    base,
    posts,
    answer(pathname, status, body) {
      answers.set(pathname, { status, body });
    },
    // Sends a State (an object) or raw event data (a string) to every open stream.
    send(state) {
      const data = typeof state === "string" ? state : JSON.stringify(state);
      if (typeof state !== "string") last = data;
      for (const s of streams) s.write("data: " + data + "\n\n");
    },
    streamCount: () => streams.size,
    // Cuts every open event stream, as an agent that stops does.
    dropStreams() {
      for (const s of streams) s.destroy();
    },
    async close() {
      for (const s of streams) s.destroy();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A browser showing the stand-in agent's page, ready once the eleven cards are drawn. `show`
// pushes a State and waits until the page has drawn it (an extra member marks each one).
export async function openOnStandIn({ showTimeout = 5000 } = {}) {
  const mock = await startStandIn();
  let browser;
  try {
    browser = await launch();
    await browser.page.goto(mock.base + "/");
    await browser.page.waitForFunction(() => document.querySelectorAll("#stages .card").length === 11);
  } catch (e) {
    await browser?.close();
    await mock.close();
    throw e;
  }
  const page = browser.page;
  let serial = 0;
  async function show(state) {
    const seq = ++serial;
    mock.send({ ...state, testSeq: seq });
    // Polled by timer, not by animation frame: a running graphics load yields to tasks only.
    await page.waitForFunction((n) => window.tarvoPage.page.value?.testSeq === n, seq, { timeout: showTimeout, polling: 100 });
  }
  async function close() {
    await browser.close();
    await mock.close();
  }
  return { mock, browser, page, show, close };
}

export async function freePort() {
  const srv = net.createServer();
  await new Promise((resolve) => srv.listen(0, "127.0.0.1", resolve));
  const { port } = srv.address();
  await new Promise((resolve) => srv.close(resolve));
  return port;
}

// Polls `base` + "/healthz" until it answers, the child exits or 10 s pass.
async function waitHealthy(base, child, output) {
  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      const res = await fetch(base + "/healthz");
      if (res.ok) return true;
    } catch (_) {
      // not listening yet
    }
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill("SIGKILL");
      throw new Error("agent did not start: " + output());
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Spawns `binary` with `args`, waits until it answers on `port`, and gives a handle whose
// stop() sends `stopSignal` (SIGKILL after 6 s), removes `scratch` and returns how it ended.
async function spawnServing(binary, args, { port, env = process.env, scratch, stopSignal }) {
  const child = spawn(binary, args, { stdio: ["ignore", "pipe", "pipe"], env });
  let output = "";
  child.stdout.on("data", (c) => (output += c));
  child.stderr.on("data", (c) => (output += c));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const base = "http://127.0.0.1:" + port;
  try {
    await waitHealthy(base, child, () => output);
  } catch (e) {
    await rm(scratch, { recursive: true, force: true });
    throw e;
  }
  return {
    base,
    port,
    scratch,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill(stopSignal);
      const t = setTimeout(() => child.kill("SIGKILL"), 6000);
      const end = await exited;
      clearTimeout(t);
      await rm(scratch, { recursive: true, force: true });
      return end;
    },
  };
}

// Starts the real agent program from the build on a loopback port, with its reports in a
// folder of its own, and waits until it answers. It is stopped as a user does, with Ctrl+C.
// Unless `probes` names another set, it reads the machine through the PowerShell probes, which
// find no PowerShell here, so what it reports does not depend on the machine the tests run on.
// `env` adds environment settings.
export async function startRealAgent({ port, extra = [], probes = "powershell", env = {} } = {}) {
  port = port || (await freePort());
  const config = await mkdtemp(path.join(os.tmpdir(), "tarvo-config-"));
  const args = ["-addr", "127.0.0.1:" + port, "-no-open", ...extra];
  return spawnServing(path.join(buildDir, "tarvo-deep-scan"), args, {
    port,
    env: { ...process.env, XDG_CONFIG_HOME: config, TARVO_PROBES: probes, ...env },
    scratch: config,
    stopSignal: "SIGINT",
  });
}

// Starts the companion site program from the build on a loopback port with a database of its
// own, and waits until it answers. It is stopped with SIGTERM.
export async function startCompanionSite({ port } = {}) {
  port = port || (await freePort());
  const db = await mkdtemp(path.join(os.tmpdir(), "tarvo-site-"));
  const args = ["-addr", "127.0.0.1:" + port, "-db", path.join(db, "site.sqlite")];
  return spawnServing(path.join(buildDir, "tarvo-site"), args, { port, scratch: db, stopSignal: "SIGTERM" });
}

// Starts the scripted agent from the build on a loopback port and waits until it answers; its
// reports go to the handle's `scratch` folder.
export async function startAgent(scenario, { port, site, extra = [] } = {}) {
  port = port || (await freePort());
  const reports = await mkdtemp(path.join(os.tmpdir(), "tarvo-reports-"));
  const args = ["--addr", "127.0.0.1:" + port, "--scenario", scenario, "--reports", reports];
  if (site) args.push("--site", site);
  return spawnServing(path.join(buildDir, "testing", "tarvo-scripted-agent"), [...args, ...extra], {
    port,
    scratch: reports,
    stopSignal: "SIGTERM",
  });
}

// Shared pieces of the browser tests: Debian's Chromium through playwright-core, free ports,
// screenshots, and waiting for what the page shows.
import { chromium } from "playwright-core";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const projectRoot = path.resolve(here, "../..");

// The browser the user already has: $CHROMIUM, else the first chromium on PATH.
// playwright-core never downloads one.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const names = ["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"];
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("no chromium found on PATH (set CHROMIUM to its path)");
}

// One headless Chromium; playwright-core gives it a fresh, empty --user-data-dir of its own
// and removes it at the end. The background-networking flags keep it from calling out of
// this closed network; --no-sandbox only where Chromium refuses to start without it (as
// root). `context` is a first browsing context; newContext() makes more, each with its own
// cache, connections and clock.
export async function launchBrowser() {
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
  const newContext = () => browser.newContext({ viewport: { width: 720, height: 640 } });
  return {
    browser,
    context: await newContext(),
    newContext,
    close: () => browser.close(),
  };
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function screenshotDir() {
  const dir = process.env.TAPQUILL_SCREENSHOTS ?? path.join(os.tmpdir(), "tapquill-screenshots");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export async function screenshot(page, name) {
  await page.screenshot({ path: path.join(screenshotDir(), name + ".png"), fullPage: true });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls fn until it returns a truthy value; the last failure is reported on time-out.
export async function eventually(fn, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
      last = value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${last}`);
    await sleep(50);
  }
}

// What a person sees of the page, in one object.
export async function pageState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      status: $("status").textContent,
      dotClass: $("dot").className,
      dotColor: getComputedStyle($("dot")).backgroundColor,
      readDisabled: $("read").disabled,
      programDisabled: $("program").disabled,
      readLabel: $("read").textContent,
      programLabel: $("program").textContent,
      tagHidden: $("tag").hidden,
      tagShown: getComputedStyle($("tag")).display !== "none",
      rawHidden: $("raw-box").hidden,
      rawOpen: $("raw-box").open,
      rawTitle: $("raw-title").textContent,
      raw: $("raw").textContent,
      uid: $("uid").textContent,
      kind: $("kind").textContent,
      memory: $("memory").textContent,
      content: $("content").innerText,
      contentHtml: $("content").innerHTML,
      text: $("text").value,
      msg: $("msg").textContent,
      msgClass: $("msg").className,
      msgColor: getComputedStyle($("msg")).color,
    };
  });
}

// Waits until the status line shows text (a string, or a RegExp) and returns the state.
export async function waitForStatus(page, text, timeoutMs = 10000) {
  return eventually(async () => {
    const s = await pageState(page);
    const matches = text instanceof RegExp ? text.test(s.status) : s.status === text;
    return matches ? s : null;
  }, `status ${text}`, timeoutMs);
}

export const NO_SERVICE = "Cannot reach the local NFC service — is tapquill-web running?";

// The colours of the style sheet, as getComputedStyle writes them.
export const COLOURS = {
  light: {
    bg: "rgb(245, 246, 248)",
    card: "rgb(255, 255, 255)",
    fg: "rgb(29, 35, 48)",
    muted: "rgb(107, 114, 128)",
    border: "rgb(217, 221, 227)",
    accent: "rgb(37, 99, 235)",
    ok: "rgb(21, 128, 61)",
    err: "rgb(185, 28, 28)",
    warn: "rgb(180, 83, 9)",
  },
  dark: {
    bg: "rgb(15, 18, 24)",
    card: "rgb(23, 27, 35)",
    fg: "rgb(229, 231, 235)",
    muted: "rgb(154, 163, 178)",
    border: "rgb(42, 48, 60)",
    accent: "rgb(59, 130, 246)",
    ok: "rgb(34, 197, 94)",
    err: "rgb(248, 113, 113)",
    warn: "rgb(251, 191, 36)",
  },
};

// The page as a person meets it: the real tapquill-web on loopback, a real pcscd with the
// emulated tag behind the virtual reader, and Debian's Chromium. Run through
// scripts/virtual-reader, which puts the emulator's control socket into the environment;
// TAPQUILL_WEB names the service binary and HEX_DUMP_LINES the library's dump printer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  COLOURS,
  NO_SERVICE,
  eventually,
  freePort,
  launchBrowser,
  pageState,
  screenshot,
  sleep,
  waitForStatus,
} from "./support.mjs";
import { Service, VirtualTag, ndef } from "./live.mjs";

const tag = new VirtualTag();
const service = new Service(process.env.TAPQUILL_WEB);
let browser;
let page;
let origin;
const reader = process.env.VIRTUAL_READER_NAME ?? "Virtual PCD 00 00";
const requests = []; // every request of every page of this file

const PLACE_TAG = / — place a tag on the reader$/;

async function openPage(context = browser.context) {
  const p = await context.newPage();
  p.on("request", (r) => requests.push({ url: r.url(), method: r.method(), at: Date.now() }));
  return p;
}

// Another card of `profile` on the reader, with `data` (bytes from page 4 on) if given.
// Each card gets its own UID, as real ones have: the service knows a card by its UID and
// answers from its cache while the same UID stays on the reader. Returns the UID as the
// page shows it.
// With `quiet`, the page's polls wait while the card changes: a remove or insert that meets
// a PC/SC exchange of the service's poll can stall the virtual reader for seconds.
let serial = 0x10;
async function putTag(profile, data, { quiet = true } = {}) {
  const held = quiet ? await holdRequests(page, "**/api/status") : null;
  if (held) await held.first;
  try {
    return await changeTag(profile, data);
  } finally {
    await held?.release();
  }
}

async function changeTag(profile, data) {
  await tag.ctl("remove");
  await tag.ctl(`profile ${profile}`);
  const uid = profile.startsWith("classic")
    ? [0xa1, 0xb2, 0xc3, serial++]
    : [0x04, 0x51, 0x7a, 0x2c, 0x3b, 0x4d, serial++];
  await tag.ctl(`uid ${ndef.hex(uid)}`);
  if (data) await tag.ctl(`poke 4 ${ndef.hex(ndef.pad(data))}`);
  await tag.ctl("insert");
  return uid.map((b) => ndef.hex([b])).join(":");
}

// Holds the page's requests to `pattern` before they reach the network until release().
async function holdRequests(p, pattern) {
  let open;
  const gate = new Promise((resolve) => (open = resolve));
  let seen;
  const first = new Promise((resolve) => (seen = resolve));
  const handlers = [];
  const handler = (route) => {
    seen();
    const done = gate.then(() => route.continue().catch(() => {})); // page closed meanwhile
    handlers.push(done);
    return done;
  };
  await p.route(pattern, handler);
  return {
    first,
    async release() {
      open();
      await Promise.all(handlers);
      await p.unroute(pattern, handler);
    },
  };
}

// The service binds without address reuse, so a port whose connections it closed itself
// stays taken for a minute. Chromium's own "Close idle sockets" leaves that wait on the
// browser's side; without it the restart only takes longer.
async function closeIdleConnections() {
  const p = await browser.context.newPage();
  try {
    await p.goto("chrome://net-internals/#sockets");
    await p.click("#sockets-view-close-idle-button", { timeout: 5000 });
  } catch {
    // an older or newer Chromium without that page
  } finally {
    await p.close();
  }
}

async function waitForTag(kind, p = page) {
  await waitForStatus(p, `${reader} — tag present`);
  return eventually(async () => {
    const s = await pageState(p);
    return s.kind === kind && !s.tagHidden ? s : null;
  }, `tag ${kind}`);
}

// Clicks Read and waits for the job's message; returns the page state and the tag-info
// object the service answered.
async function read() {
  const answer = page.waitForResponse((r) => r.url().endsWith("/api/read"));
  await page.click("#read");
  const json = await (await answer).json();
  const s = await eventually(async () => {
    const now = await pageState(page);
    return now.msg !== "" && now.readLabel === "Read" ? now : null;
  }, "the read message");
  return { s, json };
}

async function program(text) {
  await page.fill("#text", text);
  const answer = page.waitForResponse((r) => r.url().endsWith("/api/program"));
  await page.click("#program");
  const response = await answer;
  const json = await response.json();
  const s = await eventually(async () => {
    const now = await pageState(page);
    return now.msg !== "" && now.programLabel === "Program" ? now : null;
  }, "the program message");
  return { s, json, status: response.status() };
}

function libraryDump(raw) {
  const hex = raw.map((b) => b.toString(16).padStart(2, "0")).join("");
  const out = execFileSync(process.env.HEX_DUMP_LINES, hex ? [hex] : [], { encoding: "utf8" });
  return out === "" ? [] : out.replace(/\n$/, "").split("\n");
}

before(async () => {
  assert.ok(process.env.TAPQUILL_WEB, "TAPQUILL_WEB names the tapquill-web binary");
  assert.ok(process.env.HEX_DUMP_LINES, "HEX_DUMP_LINES names the dump printer");
  await tag.ctl("remove").catch(() => {});
  const port = await freePort();
  origin = `http://127.0.0.1:${port}`;
  await service.start(port);
  browser = await launchBrowser();
  page = await openPage();
});

after(async () => {
  await browser?.close();
  await service.stop();
});

test("loading, then the reader's live states", async () => {
  // Hold the first status request to see the page as it loads.
  const held = await holdRequests(page, "**/api/status");
  await page.goto(origin + "/");
  await held.first;
  const loading = await pageState(page);
  assert.equal(loading.status, "Connecting…");
  assert.equal(loading.dotClass, "dot");
  assert.equal(loading.dotColor, COLOURS.light.muted);
  assert.ok(loading.readDisabled && loading.programDisabled);
  assert.ok(loading.tagHidden && !loading.tagShown && loading.rawHidden);
  assert.equal(loading.msg, "");
  assert.equal(await page.evaluate(() => document.activeElement.id), "text");
  await screenshot(page, "loading");
  await held.release();

  const noCard = await waitForStatus(page, PLACE_TAG);
  assert.equal(noCard.status, `${reader} — place a tag on the reader`);
  assert.equal(noCard.dotClass, "dot warn");
  assert.equal(noCard.dotColor, COLOURS.light.warn);
  assert.ok(noCard.readDisabled && noCard.programDisabled);
  assert.ok(noCard.tagHidden && noCard.rawHidden);
  await screenshot(page, "no-card");

  const readyUid = await putTag("ntag213", ndef.tlv(ndef.uri("https://tapquill.test/start")));
  const ready = await waitForTag("NFC Type 2 (NTAG213)");
  assert.equal(ready.dotClass, "dot ok");
  assert.equal(ready.dotColor, COLOURS.light.ok);
  assert.ok(!ready.readDisabled && !ready.programDisabled);
  assert.equal(ready.uid, readyUid);
  assert.match(ready.memory, /^\d+ of 144 bytes used$/);
  assert.equal(ready.content, "URL: https://tapquill.test/start");
  assert.equal(await page.getAttribute("#content a", "href"), "https://tapquill.test/start");
  assert.equal(ready.rawHidden, false);
  assert.equal(ready.rawOpen, false);
  await screenshot(page, "ready");

  await putTag("read-only", ndef.tlv(ndef.uri("https://tapquill.test/locked")));
  const locked = await eventually(async () => {
    const s = await pageState(page);
    return s.content.includes("Tag is locked (read-only).") ? s : null;
  }, "the locked tag");
  assert.equal(locked.dotClass, "dot warn");
  assert.ok(!locked.readDisabled && locked.programDisabled);
  assert.match(locked.memory, /, read-only$/);
  await screenshot(page, "locked");

  const classicUid = await putTag("classic1k");
  const classic = await waitForTag("MIFARE Classic 1K");
  assert.equal(classic.dotClass, "dot warn");
  assert.equal(classic.status, `${reader} — tag present`);
  assert.ok(!classic.readDisabled && classic.programDisabled);
  assert.equal(classic.memory, "—");
  assert.equal(classic.uid, classicUid);
  assert.equal(classic.content, "Only NTAG21x / MIFARE Ultralight (NFC Type 2) tags can be programmed.");
  assert.equal(classic.rawHidden, true);
  await screenshot(page, "unsupported");
});

test("Read fills the field, says what it found and shows the library's dump", async () => {
  const cases = [
    {
      name: "a text first, then a link",
      profile: "ntag213",
      data: ndef.tlv(ndef.text("Hello, Tapquill"), ndef.uri("https://tapquill.test/2")),
      kind: "NFC Type 2 (NTAG213)",
      field: "Hello, Tapquill",
      msg: (uid) => `✓ Read ${uid}: 2 records. The first one is now in the field: put another tag on and press Program to copy it.`,
      level: "ok",
      shot: "read-text",
    },
    {
      name: "one link",
      profile: "ntag215",
      data: ndef.tlv(ndef.uri("tel:+4930123456")),
      kind: "NFC Type 2 (NTAG215)",
      field: "tel:+4930123456",
      msg: (uid) => `✓ Read ${uid}: 1 record. The first one is now in the field: put another tag on and press Program to copy it.`,
      level: "ok",
    },
    {
      name: "a smart poster before a link",
      profile: "ntag213",
      data: ndef.tlv(ndef.smartPoster("https://tapquill.test/sp"), ndef.uri("https://tapquill.test/3")),
      kind: "NFC Type 2 (NTAG213)",
      field: "unchanged",
      msg: (uid) => `✓ Read ${uid}: 2 record(s), none of them a link or text.`,
      level: "ok",
    },
    {
      name: "an empty tag",
      profile: "ntag213",
      kind: "NFC Type 2 (NTAG213)",
      field: "unchanged",
      msg: (uid) => `✓ Read ${uid}: the tag is empty.`,
      level: "ok",
    },
    {
      name: "a card that is no Type 2 tag",
      profile: "classic1k",
      kind: "MIFARE Classic 1K",
      field: "unchanged",
      msg: (uid) => `Read ${uid} (MIFARE Classic 1K): UID only, no NDEF content.`,
      level: "err",
      shot: "read-unsupported",
    },
  ];
  for (const c of cases) {
    const uid = await putTag(c.profile, c.data);
    await waitForTag(c.kind);
    await page.fill("#text", "unchanged");
    const { s, json } = await read();
    assert.equal(s.msg, c.msg(uid), c.name);
    assert.equal(s.msgClass, `msg ${c.level}`, c.name);
    assert.equal(s.msgColor, COLOURS.light[c.level], c.name);
    assert.equal(s.text, c.field, c.name);
    assert.equal(s.uid, json.uid, c.name);

    const expected = libraryDump(json.raw);
    assert.deepEqual(s.raw === "" ? [] : s.raw.split("\n"), expected, c.name);
    assert.equal(s.rawHidden, json.raw.length === 0, c.name);
    if (json.raw.length > 0) {
      assert.equal(s.rawTitle, `Raw memory (${json.raw.length / 4} pages)`, c.name);
    }
    if (c.shot) {
      if (!s.rawHidden) await page.click("#raw-title");
      await screenshot(page, c.shot);
      if (!s.rawHidden) await page.click("#raw-title");
    }
  }
});

test("Program writes the record and reports it; a refusal shows the library's text", async () => {
  await putTag("ntag213");
  await waitForTag("NFC Type 2 (NTAG213)");
  const link = "https://tapquill.test/written";
  const { s, json, status } = await program(link);
  assert.equal(status, 200);
  assert.equal(s.msg, `✓ Wrote URL: ${link} (${json.bytes} of 144 bytes, verified)`);
  assert.equal(s.msgClass, "msg ok");
  assert.equal(s.msgColor, COLOURS.light.ok);
  assert.equal(s.text, link, "the field keeps its text");
  const tlv = ndef.tlv(ndef.uri(link));
  assert.equal(json.bytes, ndef.pad(tlv).length);
  const memory = await tag.dump();
  assert.equal(memory.slice(32, 32 + 2 * tlv.length), ndef.hex(tlv).toLowerCase());
  await eventually(async () => (await pageState(page)).content === `URL: ${link}`, "the new record");
  await screenshot(page, "programmed");

  // Too long for the tag: the library refuses, the tag stays ready.
  const tooLong = await program("x".repeat(200));
  assert.equal(tooLong.status, 422);
  assert.match(tooLong.json.error, /^Too long: needs \d+ bytes, this tag holds 144\.$/);
  assert.equal(tooLong.s.msg, tooLong.json.error);
  assert.equal(tooLong.s.msgClass, "msg err");
  assert.equal(tooLong.s.msgColor, COLOURS.light.err);
  await eventually(async () => {
    const now = await pageState(page);
    return !now.readDisabled && !now.programDisabled;
  }, "both buttons back");
  await screenshot(page, "program-refused");

  // The tag turns read-only while the job waits: the buttons after the job follow the
  // status answer that comes after it, not what they were before.
  const held = await holdRequests(page, "**/api/program");
  await page.fill("#text", "late");
  const answer = page.waitForResponse((r) => r.url().endsWith("/api/program"));
  await page.click("#program");
  await eventually(async () => (await pageState(page)).programLabel === "Programming…", "busy");
  const busy = await pageState(page);
  assert.ok(busy.readDisabled && busy.programDisabled);
  assert.equal(busy.msg, "");
  await putTag("read-only", undefined, { quiet: false }); // the loop is idle while busy
  const releasing = held.release();
  const refused = await answer;
  const nextStatus = page.waitForResponse((r) => r.url().endsWith("/api/status"));
  assert.equal(refused.status(), 422);
  assert.equal((await refused.json()).error, "Tag is locked (read-only).");
  await nextStatus;
  const after = await eventually(async () => {
    const now = await pageState(page);
    return now.content.includes("Tag is locked (read-only).") ? now : null;
  }, "the status after the job");
  await releasing;
  assert.equal(after.programLabel, "Program");
  assert.equal(after.msg, "Tag is locked (read-only).");
  assert.equal(after.msgClass, "msg err");
  assert.ok(!after.readDisabled && after.programDisabled);
});

test("while a job runs the poll loop sends no status request; exactly one follows it", async () => {
  await putTag("ntag213", ndef.tlv(ndef.text("poll")));
  // A page in a context of its own whose timers run on a clock the test moves, so that
  // every turn of the poll loop is counted.
  const context = await browser.newContext();
  const p = await openPage(context);
  const sent = [];
  p.on("request", (r) => {
    if (r.url() === origin + "/api/status") sent.push(Date.now());
  });
  const statusAfter = (t) => sent.filter((at) => at >= t).length;
  try {
    await p.clock.install();
    await p.goto(origin + "/");
    await waitForTag("NFC Type 2 (NTAG213)", p);
    await p.clock.pauseAt(Date.now() + 60000);
    await sleep(200); // let the turn that the jump fired finish

    const held = await holdRequests(p, "**/api/read");
    const answer = p.waitForResponse((r) => r.url().endsWith("/api/read"));
    answer.catch(() => {}); // a failed check below closes the page under it
    const started = Date.now();
    await p.click("#read");
    await eventually(async () => (await pageState(p)).readLabel === "Reading…", "busy");
    await p.clock.runFor(4000); // five turns of the loop, all skipped
    await sleep(200);
    assert.equal(statusAfter(started), 0, "no status request while the job runs");

    const ended = Date.now();
    const releasing = held.release();
    await answer;
    await eventually(async () => (await pageState(p)).readLabel === "Read", "the job's end");
    await sleep(300);
    assert.equal(statusAfter(ended), 1, "the job's own status request");
    await releasing;

    await p.clock.runFor(800);
    await eventually(() => statusAfter(ended) === 2, "the loop's next turn");
  } finally {
    await context.close();
  }
});

test("the page notices a stopped service and recovers when it is back", async () => {
  await putTag("ntag213", ndef.tlv(ndef.uri("https://tapquill.test/back")));
  await page.close();
  page = await openPage();
  await page.goto(origin + "/");
  await waitForTag("NFC Type 2 (NTAG213)");

  // Stop it between two polls, with the browser's connections closed from its side.
  const held = await holdRequests(page, "**/api/status");
  await held.first;
  await closeIdleConnections();
  await service.stop();
  await held.release();
  const down = await waitForStatus(page, NO_SERVICE);
  assert.equal(down.dotClass, "dot err");
  assert.equal(down.dotColor, COLOURS.light.err);
  assert.ok(down.readDisabled && down.programDisabled);
  assert.ok(down.tagHidden && down.rawHidden);
  await screenshot(page, "unreachable");

  await service.start(service.port);
  const back = await waitForTag("NFC Type 2 (NTAG213)");
  assert.equal(back.dotClass, "dot ok");
  assert.ok(!back.readDisabled && !back.programDisabled);
  assert.equal(back.content, "URL: https://tapquill.test/back");
});

test("both colour schemes use the palette", async () => {
  await putTag("ntag213", ndef.tlv(ndef.uri("https://tapquill.test/colours")));
  for (const scheme of ["dark", "light"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await waitForTag("NFC Type 2 (NTAG213)");
    const c = COLOURS[scheme];
    const seen = await page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      const levels = {};
      for (const level of ["ok", "warn", "err"]) {
        const probe = document.createElement("span");
        probe.className = "dot " + level;
        document.body.append(probe);
        levels[level] = getComputedStyle(probe).backgroundColor;
        probe.className = "msg " + level;
        levels["msg-" + level] = getComputedStyle(probe).color;
        probe.remove();
      }
      return {
        bg: style("body").backgroundColor,
        card: style("main").backgroundColor,
        fg: style("body").color,
        border: style("main").borderTopColor,
        label: style("#tag dt").color,
        hint: style(".hint").color,
        accent: style("#program").backgroundColor,
        programText: style("#program").color,
        readText: style("#read").color,
        dot: style("#dot").backgroundColor,
        ...levels,
      };
    });
    assert.equal(seen.bg, c.bg, scheme);
    assert.equal(seen.card, c.card, scheme);
    assert.equal(seen.fg, c.fg, scheme);
    assert.equal(seen.border, c.border, scheme);
    assert.equal(seen.label, c.muted, scheme);
    assert.equal(seen.hint, c.muted, scheme);
    assert.equal(seen.accent, c.accent, scheme);
    assert.equal(seen.programText, "rgb(255, 255, 255)", scheme);
    assert.equal(seen.readText, c.fg, scheme);
    assert.equal(seen.dot, c.ok, scheme);
    assert.equal(seen.ok, c.ok, scheme);
    assert.equal(seen.warn, c.warn, scheme);
    assert.equal(seen.err, c.err, scheme);
    assert.equal(seen["msg-ok"], c.ok, scheme);
    assert.equal(seen["msg-err"], c.err, scheme);
    await page.fill("#text", "https://tapquill.test/colours");
    await read();
    await page.click("#raw-title");
    await screenshot(page, `ready-${scheme}`);
    await page.click("#raw-title");
  }
});

test("the page talks only to its own origin and keeps nothing in the browser", async () => {
  assert.ok(requests.length > 10);
  const foreign = requests.filter((r) => !r.url.startsWith(origin + "/"));
  assert.deepEqual(foreign, []);
  const paths = new Set(requests.map((r) => `${r.method} ${new URL(r.url).pathname}`));
  for (const p of paths) {
    assert.ok(
      ["GET /", "GET /api/status", "POST /api/read", "POST /api/program", "GET /favicon.ico"].includes(p),
      p,
    );
  }
  const kept = await page.evaluate(async () => ({
    local: localStorage.length,
    session: sessionStorage.length,
    cookie: document.cookie,
    databases: (await indexedDB.databases()).length,
    resources: performance
      .getEntriesByType("resource")
      .map((e) => e.name)
      .filter((n) => !n.startsWith(location.origin + "/")),
    icons: document.querySelectorAll("link").length,
  }));
  assert.deepEqual(kept, { local: 0, session: 0, cookie: "", databases: 0, resources: [], icons: 0 });
});

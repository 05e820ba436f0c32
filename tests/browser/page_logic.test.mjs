// The page's script against a scripted stand-in for the service, for the answers that a
// real reader cannot be made to give: no reader, a failing service, tags without a known
// capacity, malformed or non-JSON answers. The same page runs against the real service in
// page_live.test.mjs.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import {
  COLOURS,
  launchBrowser,
  pageState,
  projectRoot,
  screenshot,
  sleep,
  waitForStatus,
  eventually,
} from "./support.mjs";

const pagePath =
  process.env.TAPQUILL_PAGE ?? path.join(projectRoot, "src/bin/tapquill-web/page.html");
const pageHtml = fs.readFileSync(pagePath);

const READER = "Stub Reader 00";

function tagInfo(fields = {}) {
  return {
    uid: "04A1B2C3D4E5F6",
    kind: "NTAG213",
    formatted: true,
    capacity: 144,
    used: 12,
    writable: true,
    records: [],
    note: null,
    raw: [],
    read_failed: false,
    ...fields,
  };
}

const card = (tag) => ({ state: "card", reader: READER, tag });

// The stand-in: every answer comes from `answers`, which each test sets.
let answers;
let requests;
let server;
let origin;
let browser;
let page;

function sendJson(res, status, value) {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(JSON.stringify(value));
}

before(async () => {
  server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, body, type: req.headers["content-type"] });
      const key = `${req.method} ${req.url}`;
      if (key === "GET /") {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        res.end(pageHtml);
      } else if (answers[key]) {
        answers[key](res, body);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.close();
});

beforeEach(async () => {
  requests = [];
  answers = {
    "GET /api/status": (res) => sendJson(res, 200, { state: "no_card", reader: READER }),
  };
  await page?.close();
  page = await browser.context.newPage();
});

const statusIs = (value) => (res) => sendJson(res, 200, value);

test("reader faults show the service's message in red with everything disabled", async () => {
  for (const state of ["no_reader", "error"]) {
    answers["GET /api/status"] = statusIs({ state, message: `PC/SC: ${state} here` });
    await page.goto(origin + "/");
    const s = await waitForStatus(page, `PC/SC: ${state} here`);
    assert.equal(s.dotClass, "dot err");
    assert.equal(s.dotColor, COLOURS.light.err);
    assert.ok(s.readDisabled && s.programDisabled);
    assert.ok(s.tagHidden && s.rawHidden);
  }
});

test("tag details follow each kind of tag", async () => {
  const link = { kind: "URL", value: "HTTPS://SHOP.TEST/A" };
  const cases = [
    {
      name: "unknown capacity",
      tag: tagInfo({ capacity: null, used: null }),
      memory: "—",
      level: "warn",
      program: false,
    },
    {
      name: "unknown use",
      tag: tagInfo({ used: null }),
      memory: "? of 144 bytes used",
      level: "ok",
      program: true,
    },
    {
      name: "read-only and empty with a note",
      tag: tagInfo({ writable: false, used: 0, note: "Tag is locked." }),
      memory: "0 of 144 bytes used, read-only",
      content: "empty\nTag is locked.",
      level: "warn",
      program: false,
    },
    {
      name: "unreadable memory shows no 'empty'",
      tag: tagInfo({ read_failed: true, note: "Reading failed." }),
      content: "Reading failed.",
      level: "warn",
      program: false,
    },
    {
      name: "unformatted",
      tag: tagInfo({ formatted: false }),
      content: "",
      level: "warn",
      program: false,
    },
    {
      name: "records, only web links clickable",
      tag: tagInfo({
        records: [
          link,
          { kind: "URL", value: "www.shop.test" },
          { kind: "URL", value: "tel:+4912345" },
          { kind: "Text", value: "https://not.a.link" },
          { kind: "Smart poster", value: "20 bytes" },
        ],
      }),
      content:
        "URL: HTTPS://SHOP.TEST/A\nURL: www.shop.test\nURL: tel:+4912345\n" +
        "Text: https://not.a.link\nSmart poster: 20 bytes",
      links: ["HTTPS://SHOP.TEST/A"],
      level: "ok",
      program: true,
    },
    {
      name: "markup in a value stays text",
      tag: tagInfo({ records: [{ kind: "Text", value: "<b>bold</b>" }] }),
      content: "Text: <b>bold</b>",
      links: [],
      level: "ok",
      program: true,
    },
  ];
  for (const c of cases) {
    answers["GET /api/status"] = statusIs(card(c.tag));
    await page.goto(origin + "/");
    const s = await waitForStatus(page, `${READER} — tag present`);
    assert.equal(s.dotClass, `dot ${c.level}`, c.name);
    assert.equal(s.readDisabled, false, c.name);
    assert.equal(s.programDisabled, !c.program, c.name);
    assert.equal(s.tagShown, true, c.name);
    if (c.memory !== undefined) assert.equal(s.memory, c.memory, c.name);
    if (c.content !== undefined) assert.equal(s.content, c.content, c.name);
    if (c.links !== undefined) {
      const links = await page.$$eval("#content a", (as) =>
        as.map((a) => ({ text: a.textContent, href: a.getAttribute("href"), target: a.target })),
      );
      assert.deepEqual(
        links,
        c.links.map((l) => ({ text: l, href: l, target: "_blank" })),
        c.name,
      );
      assert.equal(await page.$$eval("#content b", (b) => b.length), 0, c.name);
    }
    if (c.tag.note) {
      assert.equal(
        await page.$eval("#content .note", (n) => getComputedStyle(n).color),
        COLOURS.light.warn,
        c.name,
      );
    }
  }
});

test("the raw dump keeps the user's scroll position and selection across polls", async () => {
  const raw = Array.from({ length: 4 * 45 }, (_, i) => i % 256);
  answers["GET /api/status"] = statusIs(card(tagInfo({ raw })));
  await page.goto(origin + "/");
  await waitForStatus(page, `${READER} — tag present`);
  assert.equal((await pageState(page)).rawTitle, "Raw memory (45 pages)");
  assert.equal((await pageState(page)).rawOpen, false);
  await page.click("#raw-title");
  await page.$eval("#raw", (pre) => {
    pre.scrollTop = 100;
    getSelection().selectAllChildren(pre);
  });
  const statusCount = () => requests.filter((r) => r.url === "/api/status").length;
  const seen = statusCount();
  await eventually(() => statusCount() >= seen + 2, "two more polls");
  await sleep(50);
  assert.equal(await page.$eval("#raw", (pre) => pre.scrollTop), 100);
  assert.equal(await page.evaluate(() => getSelection().toString().split("\n").length), 45);
  assert.equal((await pageState(page)).rawOpen, true);

  // A no-card answer hides the block; the next tag shows it again, still open.
  answers["GET /api/status"] = statusIs({ state: "no_card", reader: READER });
  await waitForStatus(page, `${READER} — place a tag on the reader`);
  assert.equal((await pageState(page)).rawHidden, true);
});

test("failed jobs say why in red", async () => {
  const ready = card(tagInfo());
  const cases = [
    {
      name: "refusal in plain text",
      answer: (res) => {
        res.writeHead(413, { "Content-Type": "text/plain; charset=utf-8" });
        res.end("Request body too large");
      },
      msg: /^Request failed: .+/,
    },
    {
      name: "error body without text",
      answer: (res) => sendJson(res, 500, { error: "" }),
      msg: /^Error 500$/,
    },
    {
      name: "JSON that is no object",
      answer: (res) => sendJson(res, 503, null),
      msg: /^Error 503$/,
    },
    {
      name: "connection dropped",
      answer: (res) => res.socket.destroy(),
      msg: /^Request failed: .+/,
    },
    {
      name: "2xx answer the page cannot use",
      answer: (res) => sendJson(res, 200, {}),
      msg: /^Request failed: .+/,
    },
  ];
  for (const c of cases) {
    answers["GET /api/status"] = statusIs(ready);
    answers["POST /api/program"] = c.answer;
    await page.goto(origin + "/");
    await waitForStatus(page, `${READER} — tag present`);
    await page.fill("#text", "hello");
    await page.click("#program");
    const s = await eventually(async () => {
      const now = await pageState(page);
      return now.msg !== "" && !now.programDisabled ? now : null;
    }, c.name);
    assert.match(s.msg, c.msg, c.name);
    assert.equal(s.msgClass, "msg err", c.name);
    assert.equal(s.msgColor, COLOURS.light.err, c.name);
    assert.equal(s.programLabel, "Program", c.name);
    assert.equal(s.text, "hello", c.name);
  }
});

test("the text goes out as typed, and Enter does nothing while Program is disabled", async () => {
  answers["GET /api/status"] = statusIs(card(tagInfo({ writable: false })));
  await page.goto(origin + "/");
  await waitForStatus(page, `${READER} — tag present`);
  await page.fill("#text", "  padded  ");
  await page.press("#text", "Enter");
  await sleep(300);
  assert.equal(requests.filter((r) => r.url === "/api/program").length, 0);

  answers["GET /api/status"] = statusIs(card(tagInfo()));
  answers["POST /api/program"] = (res) =>
    sendJson(res, 200, {
      uid: "04A1B2C3D4E5F6",
      record: { kind: "Text", value: "padded" },
      bytes: 16,
      capacity: 144,
    });
  await eventually(async () => !(await pageState(page)).programDisabled, "Program enabled");
  await page.press("#text", "Enter");
  const s = await eventually(async () => {
    const now = await pageState(page);
    return now.msg !== "" ? now : null;
  }, "program message");
  assert.equal(s.msg, "✓ Wrote Text: padded (16 of 144 bytes, verified)");
  const sent = requests.filter((r) => r.url === "/api/program");
  assert.equal(sent.length, 1);
  assert.equal(sent[0].type, "application/json");
  assert.deepEqual(JSON.parse(sent[0].body), { text: "  padded  " });
  await screenshot(page, "stub-programmed");
});

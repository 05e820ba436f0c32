// Pages of other origins in the user's browser against the real service: the real
// tapquill-web on loopback, a real pcscd with the emulated tag behind the virtual reader, and
// Debian's Chromium. A second local server plays the foreign site; whatever its page sends,
// the tag sees no card command, and the service's page never renders inside it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { eventually, freePort, launchBrowser, screenshot, waitForStatus } from "./support.mjs";
import { Service, VirtualTag, ndef } from "./live.mjs";

const tag = new VirtualTag();
const service = new Service(process.env.TAPQUILL_WEB);
const reader = process.env.VIRTUAL_READER_NAME ?? "Virtual PCD 00 00";
let browser;
let origin;
let foreignPort;
let foreignServer;

// Everything a page can send to another origin without the service's consent: a no-cors
// fetch, a beacon, form posts (one shaped as JSON through text/plain), a CORS fetch whose
// answer it may not read, and a frame of the page itself, to be clicked through a decoy.
function attackPage(target) {
  const json = `{"text":"https://evil.example/owned","x":"`;
  return `<!DOCTYPE html>
<title>Not Tapquill</title>
<iframe name="program-sink"></iframe>
<iframe name="read-sink"></iframe>
<form id="program" method="POST" action="${target}/api/program" enctype="text/plain"
      target="program-sink"><input name='${json}' value='"}'></form>
<form id="read" method="POST" action="${target}/api/read" target="read-sink"></form>
<iframe id="victim" name="victim" src="${target}/"></iframe>
<script>
  const loaded = (name) =>
    new Promise((resolve) => document.querySelector(\`iframe[name="\${name}"]\`).addEventListener("load", resolve, { once: true }));
  window.attacks = Promise.allSettled([
    fetch("${target}/api/read", { method: "POST", mode: "no-cors" }),
    fetch("${target}/api/program", {
      method: "POST",
      mode: "no-cors",
      headers: { "Content-Type": "text/plain" },
      body: '{"text":"https://evil.example/owned"}',
    }),
    fetch("${target}/api/status"),
    Promise.resolve(navigator.sendBeacon("${target}/api/read", "{}")),
    (() => { const p = loaded("program-sink"); document.getElementById("program").submit(); return p; })(),
    (() => { const p = loaded("read-sink"); document.getElementById("read").submit(); return p; })(),
  ]).then((results) => results.map((r) => r.status));
</script>`;
}

before(async () => {
  assert.ok(process.env.TAPQUILL_WEB, "TAPQUILL_WEB names the tapquill-web binary");
  await tag.ctl("remove").catch(() => {});
  await tag.ctl("profile ntag213");
  await tag.ctl(`poke 4 ${ndef.hex(ndef.pad(ndef.tlv(ndef.uri("https://tapquill.test/kept"))))}`);
  await tag.ctl("insert");
  const port = await freePort();
  origin = `http://127.0.0.1:${port}`;
  await service.start(port);
  foreignServer = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(attackPage(origin));
  });
  foreignPort = await freePort();
  await new Promise((resolve) => foreignServer.listen(foreignPort, "127.0.0.1", resolve));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  foreignServer?.close();
  await service.stop();
});

async function cardCommands() {
  const { data } = await tag.ctl("log");
  return data.filter((line) => line.startsWith("apdu "));
}

// Loads the foreign page in a fresh context and returns what its script saw, the service's
// answers as the browser saw them once every request to the service has one, and what the
// frame of the service's page holds.
async function attackFrom(foreignOrigin) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const seen = new Map(); // request -> its answer status, and whether the browser blocked it
  const toService = (r) => r.url().startsWith(origin + "/");
  const note = (r, fields) => {
    if (toService(r)) seen.set(r, { ...seen.get(r), ...fields });
  };
  page.on("response", (r) => note(r.request(), { status: r.status() }));
  page.on("requestfinished", (r) => note(r, { settled: true }));
  page.on("requestfailed", (r) => note(r, { settled: true, failed: true }));
  await tag.ctl("clear-log");
  await page.goto(`${foreignOrigin}/`);
  const outcomes = await page.evaluate(() => window.attacks);
  await eventually(
    () => seen.size >= 7 && [...seen.values()].every((v) => v.settled),
    "an end to every request of the foreign page",
  );
  const answers = [...seen].map(([r, v]) => {
    const path = new URL(r.url()).pathname;
    return `${r.method()} ${path} ${v.status ?? "-"}${v.failed ? " blocked" : ""}`;
  });
  const victim = page.frame({ name: "victim" });
  const framed = {
    controls: await victim.locator("#read, #program, #text").count(),
    url: victim.url(),
    text: await victim.locator("body").innerText(),
  };
  await screenshot(page, `foreign-${new URL(foreignOrigin).hostname}`);
  return { context, outcomes, answers: answers.sort(), framed };
}

for (const [kind, host] of [
  ["another site", "localhost"],
  ["another port of the same site", "127.0.0.1"],
]) {
  test(`a page on ${kind} reaches no card and cannot frame the page`, async () => {
    const memory = await tag.dump();
    const attack = await attackFrom(`http://${host}:${foreignPort}`);
    try {
      // The CORS fetch fails in the page's script; everything else is sent.
      assert.deepEqual(attack.outcomes, [
        "fulfilled",
        "fulfilled",
        "rejected",
        "fulfilled",
        "fulfilled",
        "fulfilled",
      ]);
      assert.deepEqual(await cardCommands(), []);
      // Chromium's page for a refused frame stands in its place.
      assert.equal(attack.framed.controls, 0);
      assert.equal(attack.framed.url, "chrome-error://chromewebdata/");
      assert.doesNotMatch(attack.framed.text, /Tapquill|Read|Program/);
      assert.equal(await tag.dump(), memory);
      // The frame and the CORS fetch are blocked by the browser; the latter's 403 is not
      // shown to the page, nor to the browser's own network log.
      assert.deepEqual(attack.answers, [
        "GET / 200 blocked",
        "GET /api/status - blocked",
        "POST /api/program 403",
        "POST /api/program 403",
        "POST /api/read 403",
        "POST /api/read 403",
        "POST /api/read 403",
      ]);

      // The log is live: the service's own page still reads the tag, within its policy.
      const own = await attack.context.newPage();
      await own.addInitScript(() => {
        window.violations = [];
        document.addEventListener("securitypolicyviolation", (e) =>
          window.violations.push(`${e.effectiveDirective} ${e.blockedURI}`),
        );
      });
      await own.goto(origin + "/");
      await waitForStatus(own, `${reader} — tag present`);
      const read = own.waitForResponse((r) => r.url().endsWith("/api/read"));
      await own.click("#read");
      assert.equal((await read).status(), 200);
      assert.notDeepEqual(await cardCommands(), []);
      assert.deepEqual(await own.evaluate(() => window.violations), [], "its policy lets the page work");
    } finally {
      await attack.context.close();
    }
  });
}

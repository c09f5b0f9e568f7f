// The generated gallery in the system Chromium, from file:// with the network off.
//
//   node gallery.test.mjs TOLVANE_GALLERY PICTURES_DIR
//
// Builds two galleries with the real command (a short one of hostile names, a long one
// for lazy loading) and walks them as a user would: clicks, keys, the slide show, a
// phone-sized window, a browser without scripts, and axe-core's accessibility rules.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { HtmlValidate } from "html-validate";
import puppeteer from "puppeteer-core";

const require = createRequire(import.meta.url);
const [builder, pictures] = process.argv.slice(2);
assert.ok(builder && pictures, "usage: node gallery.test.mjs TOLVANE_GALLERY PICTURES_DIR");

const root = fs.mkdtempSync(path.join(os.tmpdir(), "tolvane-gallery-browser-"));
const photo = fs.readFileSync(path.join(pictures, "size-320.jpg"));
const intervalMs = 200;

// Names as a user may have them; the display of the last one is its lossy decoding.
const hostile = [
  '"><img src=x onerror=alert(1)>.jpg',
  "<svg onload=alert(2)>.jpg",
  "a'b&c#d?e%41 f.jpg",
  "写真 1.JPG",
  "Case.jpg",
  "case.jpg",
  "<title><script>alert(3)<\\script>.jpg",
];
const invalidName = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(" <b>x.jpg")]);
const invalidDisplay = "\ufffd\ufffd <b>x.jpg";

function makeFolder(name, files) {
  const folder = path.join(root, name);
  fs.mkdirSync(folder);
  for (const file of files) {
    const target = Buffer.isBuffer(file) ? Buffer.concat([Buffer.from(folder + "/"), file]) : path.join(folder, file);
    fs.writeFileSync(target, photo);
  }
  return folder;
}

function build(source, output) {
  execFileSync(builder, ["--interval", String(intervalMs / 1000), source, output], { stdio: "inherit" });
  return output;
}

const short = build(makeFolder("short", [...hostile, invalidName]), path.join(root, "short-gallery"));
const longCount = 400;
const long = build(
  makeFolder("long", Array.from({ length: longCount }, (_, i) => `p${String(i).padStart(4, "0")}.jpg`)),
  path.join(root, "long-gallery"),
);

let browser;
const problems = []; // console errors, dialogs, requests outside a gallery
const allowed = [short, long].map((dir) => pathToFileURL(dir).href + "/");

before(async () => {
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    userDataDir: fs.mkdtempSync(path.join(root, "profile-")),
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  fs.rmSync(root, { recursive: true, force: true });
});

async function openPage({ width = 1280, height = 800, javaScript = true, bypassCsp = false, console = true } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  await page.setJavaScriptEnabled(javaScript);
  if (bypassCsp) await page.setBypassCSP(true);
  await page.emulateNetworkConditions({ offline: true, download: 0, upload: 0, latency: 0 });
  await page.setRequestInterception(true);
  page.images = [];
  page.on("request", (request) => {
    const url = request.url();
    if (!allowed.some((prefix) => url.startsWith(prefix))) {
      problems.push(`request outside the gallery: ${url}`);
      request.abort();
      return;
    }
    if (request.resourceType() === "image") page.images.push(url);
    request.continue();
  });
  page.on("console", (message) => {
    if (console && message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("dialog", async (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    await dialog.dismiss();
  });
  return page;
}

const url = (gallery, file) => pathToFileURL(path.join(gallery, file)).href;

async function goto(page, target) {
  await page.goto(target, { waitUntil: "load" });
}

async function clickAndWait(page, selector) {
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click(selector)]);
}

async function captions(page) {
  return page.$$eval(".thumbs span", (spans) => spans.map((s) => s.textContent));
}

async function injected(page) {
  return page.evaluate(() => ({
    svg: document.querySelectorAll("svg").length,
    b: document.querySelectorAll("b").length,
    strayImages: [...document.images].filter((i) => !i.closest("figure, .thumbs")).length,
    scripts: [...document.scripts].map((s) => s.getAttribute("src")),
    title: document.title,
  }));
}

function assertClean(report, expectedScripts) {
  assert.equal(report.svg, 0);
  assert.equal(report.b, 0);
  assert.equal(report.strayImages, 0);
  assert.deepEqual(report.scripts, expectedScripts);
}

test("index: every thumbnail loads, names show verbatim, nothing is injected", async () => {
  const page = await openPage();
  await goto(page, url(short, "index.html"));
  const names = await captions(page);
  assert.equal(names.length, hostile.length + 1);
  assert.deepEqual([...names].sort(), [...hostile, invalidDisplay].sort());
  await page.waitForFunction(() => [...document.images].every((i) => i.complete), { timeout: 10000 });
  const loaded = await page.$$eval(".thumbs img", (images) =>
    images.map((i) => ({ ok: i.naturalWidth > 0, alt: i.alt, lazy: i.loading, w: i.getAttribute("width") })),
  );
  assert.ok(loaded.every((i) => i.ok && i.lazy === "lazy" && i.w));
  assert.deepEqual(loaded.map((i) => i.alt), names);
  assertClean(await injected(page), ["list.js", "gallery.js"]);
  await page.close();
});

test("clicking thumbnail k opens page k; previous and next wrap; keys move", async () => {
  const page = await openPage();
  await goto(page, url(short, "index.html"));
  const names = await captions(page);
  const count = names.length;
  for (const k of [0, 3, count - 1]) {
    await goto(page, url(short, "index.html"));
    await clickAndWait(page, `.thumbs li:nth-child(${k + 1}) a`);
    assert.equal(await page.$eval("figcaption .name", (c) => c.textContent), names[k]);
    assert.equal(await page.$eval("#position", (p) => p.textContent), `${k + 1} / ${count}`);
    assert.equal(await page.$eval("figure img", (i) => i.alt), names[k]);
    assertClean(await injected(page), ["../list.js", "../gallery.js"]);
  }
  // On the last page: next wraps to the first, and the left arrow wraps back.
  await clickAndWait(page, "a[rel=next]");
  assert.equal(await page.$eval("figcaption .name", (c) => c.textContent), names[0]);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.keyboard.press("ArrowLeft")]);
  assert.equal(await page.$eval("figcaption .name", (c) => c.textContent), names[count - 1]);
  await clickAndWait(page, "a[rel=prev]");
  assert.equal(await page.$eval("figcaption .name", (c) => c.textContent), names[count - 2]);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.keyboard.press("Home")]);
  assert.equal(await page.$eval("#position", (p) => p.textContent), `1 / ${count}`);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.keyboard.press("End")]);
  assert.equal(await page.$eval("#position", (p) => p.textContent), `${count} / ${count}`);
  await page.close();
});

test("slide show: five intervals advance exactly five photos, Esc stops", async (t) => {
  const page = await openPage();
  await goto(page, url(short, "index.html"));
  const names = await captions(page);
  await clickAndWait(page, "a.play");
  assert.ok(new URL(page.url()).pathname.endsWith("/slideshow.html"));
  assert.equal(await page.$eval("#interval", (i) => i.value), String(intervalMs / 1000));
  await page.keyboard.press("Space"); // pause, to start the count from a known moment
  assert.equal(await page.$eval("body", (b) => b.dataset.playing), "false");
  const start = Number(await page.$eval("body", (b) => b.dataset.index));
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => window.seen.push([Number(document.body.dataset.index), performance.now()])).observe(
      document.body,
      { attributes: true, attributeFilter: ["data-index"] },
    );
    window.started = performance.now();
  });
  await page.keyboard.press("Space");
  await page.waitForFunction(() => window.seen.length >= 5, { timeout: 10000 });
  await page.keyboard.press("Escape");
  const [seen, started] = await page.evaluate(() => [window.seen.slice(), window.started]);
  assert.deepEqual(
    seen.slice(0, 5).map(([i]) => i),
    [1, 2, 3, 4, 5].map((n) => (start + n) % names.length),
  );
  // Never early: the fifth photo comes after five whole intervals.
  assert.ok(seen[4][1] - started >= 5 * intervalMs - 20, `fifth change after ${seen[4][1] - started} ms`);
  t.diagnostic(`five changes in ${Math.round(seen[4][1] - started)} ms at ${intervalMs} ms`);
  assert.equal(await page.$eval("body", (b) => b.dataset.playing), "false");
  const stoppedAt = await page.evaluate(() => window.seen.length);
  await new Promise((resolve) => setTimeout(resolve, 5 * intervalMs));
  assert.equal(await page.evaluate(() => window.seen.length), stoppedAt, "Esc stopped the show");
  // Every name reaches the caption as text, and each photo loads.
  for (let n = 0; n < names.length; n++) {
    const current = Number(await page.$eval("body", (b) => b.dataset.index));
    await page.waitForFunction(() => document.getElementById("slide").complete, { timeout: 5000 });
    assert.ok(await page.$eval("#slide", (i) => i.naturalWidth > 0));
    assert.equal(await page.$eval("#caption", (c) => c.textContent), names[current]);
    assert.equal(await page.$eval("#position", (p) => p.textContent), `${current + 1} / ${names.length}`);
    await page.keyboard.press("ArrowRight");
  }
  assertClean(await injected(page), ["list.js", "gallery.js"]);
  await page.close();
});

test("a long index loads fewer thumbnails than it has photos, and all of them on the way down", async (t) => {
  const page = await openPage();
  await goto(page, url(long, "index.html"));
  await new Promise((resolve) => setTimeout(resolve, 500));
  const first = new Set(page.images).size;
  assert.ok(first > 0 && first < longCount, `${first} image requests for ${longCount} photos`);
  t.diagnostic(`${first} image requests at first load of ${longCount} thumbnails`);
  for (let y = 0; y < 200; y++) {
    const done = await page.evaluate(() => {
      window.scrollBy(0, window.innerHeight);
      return window.scrollY + window.innerHeight >= document.documentElement.scrollHeight;
    });
    if (done) break;
  }
  await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0), {
    timeout: 30000,
  });
  await page.close();
});

test("at 390 px: no horizontal overflow, two thumbnail columns or more", async () => {
  const page = await openPage({ width: 390, height: 844 });
  const names = hostile.map((name) => name);
  for (const file of ["index.html", "slideshow.html", `pages/${encodeURIComponent(names[2])}.html`]) {
    await goto(page, url(short, "index.html").replace(/index\.html$/, file));
    const [scroll, client] = await page.evaluate(() => [
      document.documentElement.scrollWidth,
      document.documentElement.clientWidth,
    ]);
    assert.ok(scroll <= client, `${file}: ${scroll} > ${client}`);
  }
  await goto(page, url(long, "index.html"));
  const columns = await page.$eval(".thumbs", (list) => getComputedStyle(list).gridTemplateColumns.split(" ").length);
  assert.ok(columns >= 2, `${columns} columns`);
  await page.close();
});

test("without JavaScript the links work and the slide show refreshes to the next photo", async () => {
  const page = await openPage({ javaScript: false });
  await goto(page, url(short, "index.html"));
  const names = await captions(page);
  await clickAndWait(page, ".thumbs li:nth-child(2) a");
  assert.equal(await page.$eval("figcaption .name", (c) => c.textContent), names[1]);
  await clickAndWait(page, "a[rel=next]");
  assert.equal(await page.$eval("figcaption .name", (c) => c.textContent), names[2]);
  await goto(page, url(short, "index.html"));
  await clickAndWait(page, "a.play");
  assert.equal(await page.$eval("figcaption .name", (c) => c.textContent), names[0]);
  await page.waitForNavigation({ waitUntil: "load", timeout: 10000 });
  assert.equal(await page.$eval("figcaption .name", (c) => c.textContent), names[1]);
  await page.close();
});

test("axe-core finds no serious or critical violation", async () => {
  // axe is injected as a script of the test's own, which the gallery's policy rightly
  // refuses; its own attempts to fetch the stylesheet fail from file:// and are its noise.
  const page = await openPage({ bypassCsp: true, console: false });
  const axe = require.resolve("axe-core/axe.min.js");
  for (const file of ["index.html", "slideshow.html", `pages/${encodeURIComponent(hostile[3])}.html`]) {
    await goto(page, url(short, "index.html").replace(/index\.html$/, file));
    await page.addScriptTag({ path: axe });
    const violations = await page.evaluate(async () => {
      const result = await window.axe.run(document);
      return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length }));
    });
    const serious = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
    assert.deepEqual(serious, [], `${file}: ${JSON.stringify(violations)}`);
  }
  await page.close();
});

test("every page is valid HTML", async () => {
  const validator = new HtmlValidate({ extends: ["html-validate:standard"] });
  const pages = fs
    .readdirSync(short, { recursive: true })
    .filter((file) => String(file).endsWith(".html"))
    .map((file) => path.join(short, String(file)));
  assert.ok(pages.length > 2 * hostile.length);
  for (const file of pages) {
    const report = await validator.validateFile(file);
    const messages = report.results.flatMap((r) => r.messages.map((m) => `${m.ruleId}: ${m.message}`));
    assert.deepEqual(messages, [], path.relative(short, file));
  }
});

test("no console error, no dialog, no request outside the gallery", () => {
  assert.deepEqual(problems, []);
});

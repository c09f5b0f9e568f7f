// The generated gallery in the system Chromium, from file:// with the network off.
//
//   node gallery.test.mjs TOLVANE_GALLERY PICTURES_DIR
//
// Builds four galleries with the real command (a short one of hostile names, a long one
// for lazy loading, one of photos of several sizes whose captions, dates and places
// were written by exiv2, with links to the originals, and a tree of albums three levels
// deep with hostile folder names) and walks them as a user would:
// clicks, keys, the slide show, full screen, a phone-sized window, a screen of two pixels
// per point, a browser without scripts, light and dark, and axe-core's accessibility
// rules.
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

// The tagged gallery: a title that is markup, quotes and URL syntax.
const treeTitle = "Tolvane <Test> & 'Co'";
const place = "35,39.4853N";
const serial = "SN-4242-TOLVANE";
const artist = "Tolvane Tester";
const tagsOf = {
  top: ["set Xmp.dc.title lang=x-default 港の夕暮れ", "set Exif.Photo.DateTimeOriginal 2024:05:03 14:22:10",
        "set Exif.Photo.OffsetTimeOriginal +09:00"],
  trip: ["set Iptc.Envelope.CharacterSet \u001b%G", "set Iptc.Application2.Caption Été à Kyōto",
         "set Exif.Photo.DateTimeOriginal 2023:08:01 09:00:00"],
  beach: ["set Exif.Image.ImageDescription Beach <at> dusk"],
  private: ["set Exif.GPSInfo.GPSLatitudeRef N", "set Exif.GPSInfo.GPSLatitude 35/1 39/1 2912/100",
            `set Xmp.exif.GPSLatitude ${place}`, `set Exif.Photo.BodySerialNumber ${serial}`,
            `set Exif.Image.Artist ${artist}`],
};
// Each photo: its name, its size, its tags. In name order, as the gallery shows them.
const treePhotos = [
  { file: "1 <img src=x onerror=alert(1)>.jpg", size: [800, 600], tags: [...tagsOf.trip, ...tagsOf.private] },
  { file: "2.jpg", size: [640, 480], tags: [] },
  { file: "a 夕暮れ.jpg", size: [2000, 1500], tags: [...tagsOf.top, ...tagsOf.private] },
  { file: "b.jpg", size: [1200, 900], tags: [] },
  { file: "beach.jpg", size: [1800, 1200], tags: [...tagsOf.beach, ...tagsOf.private] },
  { file: "deep.jpg", size: [300, 200], tags: [] },
];

// The albums' tree: folders as a user may name them, three levels below the top. Each
// entry: the folders from the top, their names as the pages show them, the photos.
const albumTree = [
  { folders: [], shown: [], photos: ["top.jpg"] },
  { folders: ["Trip <b>\u202e & 'x'"], shown: ["Trip <b>\ufffd & 'x'"], photos: ["t1.jpg", "t2.jpg"] },
  { folders: ["Trip <b>\u202e & 'x'", "Day #1?"], shown: ["Trip <b>\ufffd & 'x'", "Day #1?"], photos: ["d.jpg"] },
  {
    folders: ["Trip <b>\u202e & 'x'", "Day #1?", "深い 100%"],
    shown: ["Trip <b>\ufffd & 'x'", "Day #1?", "深い 100%"],
    photos: ["z.jpg"],
  },
  { folders: ["Case"], shown: ["Case"], photos: ["c.jpg"] },
  { folders: ["case"], shown: ["case"], photos: ["c.jpg"] },
];

function makeFolder(name, files) {
  const folder = path.join(root, name);
  fs.mkdirSync(folder);
  for (const file of files) {
    const target = Buffer.isBuffer(file) ? Buffer.concat([Buffer.from(folder + "/"), file]) : path.join(folder, file);
    fs.writeFileSync(target, photo);
  }
  return folder;
}

function build(source, output, options = []) {
  execFileSync(builder, ["--interval", String(intervalMs / 1000), ...options, source, output], { stdio: "inherit" });
  return output;
}

// A photo-like JPEG of the size asked for, drawn by the browser itself.
async function paintJpeg(page, width, height, seed) {
  const url = await page.evaluate(
    (w, h, s) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext("2d");
      const gradient = context.createLinearGradient(0, 0, w, h);
      gradient.addColorStop(0, `hsl(${(s * 47) % 360} 70% 55%)`);
      gradient.addColorStop(1, `hsl(${(s * 47 + 160) % 360} 60% 30%)`);
      context.fillStyle = gradient;
      context.fillRect(0, 0, w, h);
      for (let i = 0; i < 40; i++) {
        context.fillStyle = `hsl(${(s * 31 + i * 23) % 360} 80% ${30 + (i % 5) * 10}%)`;
        context.beginPath();
        context.arc(((i * 97 + s * 13) % 100) * w / 100, ((i * 61 + s * 7) % 100) * h / 100, w / 30 + i, 0, 7);
        context.fill();
      }
      return canvas.toDataURL("image/jpeg", 0.9);
    },
    width,
    height,
    seed,
  );
  return Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
}

let browser;
let short;
let long;
let tree;
let albums;
const longCount = 400;
const problems = []; // console errors, dialogs, requests outside a gallery
let allowed = [];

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
  short = build(makeFolder("short", [...hostile, invalidName]), path.join(root, "short-gallery"));
  long = build(
    makeFolder("long", Array.from({ length: longCount }, (_, i) => `p${String(i).padStart(4, "0")}.jpg`)),
    path.join(root, "long-gallery"),
  );

  const source = path.join(root, "tree");
  const painter = await browser.newPage();
  for (const [i, { file, size, tags }] of treePhotos.entries()) {
    const target = path.join(source, file);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, await paintJpeg(painter, size[0], size[1], i));
    if (tags.length) execFileSync("exiv2", [...tags.flatMap((tag) => ["-M", tag]), target]);
  }
  await painter.close();
  tree = build(source, path.join(root, "tree-gallery"), ["--title", treeTitle, "--originals", "link"]);
  const albumSource = makeFolder("albums", []);
  for (const { folders, photos } of albumTree) {
    fs.mkdirSync(path.join(albumSource, ...folders), { recursive: true });
    for (const file of photos) fs.writeFileSync(path.join(albumSource, ...folders, file), photo);
  }
  fs.mkdirSync(path.join(albumSource, ".hidden"));
  fs.writeFileSync(path.join(albumSource, ".hidden", "h.jpg"), photo);
  albums = build(albumSource, path.join(root, "albums-gallery"));
  allowed = [short, long, tree, albums].map((dir) => pathToFileURL(dir).href + "/");
});

after(async () => {
  await browser?.close();
  fs.rmSync(root, { recursive: true, force: true });
});

async function openPage({
  width = 1280, height = 800, scale = 1, javaScript = true, bypassCsp = false, console = true, dark = false,
} = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height, deviceScaleFactor: scale });
  await page.setJavaScriptEnabled(javaScript);
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: dark ? "dark" : "light" }]);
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
// As the pages link: each byte of the UTF-8 form but A-Z a-z 0-9 - . _ ~ percent-encoded.
const encoded = (name) =>
  encodeURIComponent(name).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());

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

function htmlFiles(gallery) {
  return fs
    .readdirSync(gallery, { recursive: true })
    .filter((file) => String(file).endsWith(".html"))
    .map((file) => path.join(gallery, String(file)));
}

async function loaded(page) {
  await page.waitForFunction(() => [...document.images].every((i) => i.complete), { timeout: 10000 });
}

test("index: every thumbnail loads, names show verbatim, nothing is injected", async () => {
  const page = await openPage();
  await goto(page, url(short, "index.html"));
  const names = await captions(page);
  assert.equal(names.length, hostile.length + 1);
  assert.deepEqual([...names].sort(), [...hostile, invalidDisplay].sort());
  await loaded(page);
  const images = await page.$$eval(".thumbs img", (all) =>
    all.map((i) => ({ ok: i.naturalWidth > 0, alt: i.alt, lazy: i.loading, w: i.getAttribute("width") })),
  );
  assert.ok(images.every((i) => i.ok && i.lazy === "lazy" && i.w), JSON.stringify(images));
  assert.deepEqual(images.map((i) => i.alt), names);
  assertClean(await injected(page), ["list.js", "gallery.js"]);
  await page.close();
});

test("clicking thumbnail k opens page k; previous and next wrap; keys move", async () => {
  const page = await openPage();
  await goto(page, url(short, "index.html"));
  const names = await captions(page);
  const count = names.length;
  const shown = () => page.$eval("figcaption .name", (c) => c.textContent);
  for (const k of [0, 3, count - 1]) {
    await goto(page, url(short, "index.html"));
    await clickAndWait(page, `.thumbs li:nth-child(${k + 1}) a`);
    assert.equal(await shown(), names[k]);
    assert.equal(await page.$eval("#position", (p) => p.textContent), `${k + 1} / ${count}`);
    assert.equal(await page.$eval("figure img", (i) => i.alt), names[k]);
    assertClean(await injected(page), ["../list.js", "../gallery.js"]);
  }
  // On the last page: next wraps to the first, and the left arrow wraps back.
  await clickAndWait(page, "a[rel=next]");
  assert.equal(await shown(), names[0]);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.keyboard.press("ArrowLeft")]);
  assert.equal(await shown(), names[count - 1]);
  await clickAndWait(page, "a[rel=prev]");
  assert.equal(await shown(), names[count - 2]);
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

test("captions and times from the photos; nothing else of their metadata anywhere", async () => {
  const page = await openPage();
  const expected = [
    { page: "pages/a%20%E5%A4%95%E6%9A%AE%E3%82%8C.jpg.html", caption: "港の夕暮れ",
      datetime: "2024-05-03T14:22:10+09:00", text: "2024年5月3日 14:22 (UTC+09:00)" },
    { page: "pages/b.jpg.html", caption: null, datetime: null },
    { page: `pages/${encoded("1 <img src=x onerror=alert(1)>.jpg")}.html`, caption: "Été à Kyōto",
      datetime: "2023-08-01T09:00:00", text: "2023年8月1日 09:00" },
    { page: "pages/beach.jpg.html", caption: "Beach <at> dusk", datetime: null },
  ];
  for (const photo of expected) {
    await goto(page, pathToFileURL(tree).href + "/" + photo.page);
    const shown = await page.evaluate(() => ({
      caption: document.querySelector("figcaption .caption")?.textContent ?? null,
      datetime: document.querySelector("figcaption time")?.getAttribute("datetime") ?? null,
      text: document.querySelector("figcaption time")?.textContent,
      alt: document.querySelector("figure img").alt,
    }));
    assert.equal(shown.caption, photo.caption, photo.page);
    assert.equal(shown.datetime, photo.datetime, photo.page);
    if (photo.text) assert.equal(shown.text, photo.text);
    if (photo.caption) assert.equal(shown.alt, photo.caption);
    assertClean(await injected(page), ["../list.js", "../gallery.js"]);
    // The original where it lies, under its own name.
    const [href, download] = await page.$eval("a.original", (a) => [a.href, a.getAttribute("download")]);
    const file = decodeURIComponent(photo.page.slice("pages/".length, -".html".length));
    assert.equal(decodeURIComponent(new URL(href).pathname), path.join(root, "tree", file));
    assert.equal(download, file);
  }
  // The index tile of a captioned photo says its caption.
  await goto(page, url(tree, "index.html"));
  assert.ok((await captions(page)).includes("港の夕暮れ"));
  await page.close();

  const needles = [place, serial, artist].map((text) => Buffer.from(text));
  for (const big of [false, true]) {
    const rationals = Buffer.alloc(24);
    [35, 1, 39, 1, 2912, 100].forEach((v, i) => (big ? rationals.writeUInt32BE(v, 4 * i) : rationals.writeUInt32LE(v, 4 * i)));
    needles.push(rationals);
  }
  // The fixtures do carry them: else their absence below would prove nothing.
  const source = fs.readFileSync(path.join(root, "tree", treePhotos[2].file));
  assert.ok(needles.filter((n) => source.includes(n)).length >= 4, "the fixture holds its place and serial number");
  const files = fs.readdirSync(tree, { recursive: true }).map((f) => path.join(tree, String(f)));
  for (const file of files.filter((f) => fs.statSync(f).isFile())) {
    const bytes = fs.readFileSync(file);
    for (const needle of needles) assert.ok(!bytes.includes(needle), `${path.relative(tree, file)} holds ${needle}`);
  }
});

test("2x images: the screen's density picks them, at the sizes made, never beyond the photo", async () => {
  // The folder of the image each one shows, and that image's own pixels (naturalWidth
  // would be divided by the density srcset gave it).
  const sources = (page, selector) =>
    page.$$eval(selector, (all) =>
      Promise.all(
        all.map(async (i) => {
          const probe = new Image();
          probe.src = i.currentSrc;
          await probe.decode();
          return [i.currentSrc.split("/").at(-2), probe.naturalWidth, probe.naturalHeight];
        }),
      ),
    );
  for (const scale of [1, 2]) {
    const page = await openPage({ scale });
    await goto(page, url(tree, "index.html"));
    await loaded(page);
    // deep.jpg is 300 × 200: its thumbnail 160 × 106, its 2x one the photo's own size.
    assert.deepEqual(await sources(page, '.thumbs img[alt="deep.jpg"]'), [
      scale === 1 ? ["thumbs", 160, 106] : ["thumbs-2x", 300, 200],
    ]);
    for (const [file, one, two] of [
      ["pages/a%20%E5%A4%95%E6%9A%AE%E3%82%8C.jpg.html", [800, 600], [1600, 1200]],
      ["pages/b.jpg.html", [800, 600], [1200, 900]],
    ]) {
      await goto(page, pathToFileURL(tree).href + "/" + file);
      await loaded(page);
      assert.deepEqual(await sources(page, "figure img"), [scale === 1 ? ["photos", ...one] : ["photos-2x", ...two]]);
      const shown = await page.$eval("figure img", (i) => i.getBoundingClientRect().width);
      assert.ok(shown <= one[0] + 0.5, `${file} shown ${shown} px wide, beyond the copy`);
    }
    // The other thumbnails on a dense screen: 2x where the photo has the pixels.
    await goto(page, url(tree, "index.html"));
    await loaded(page);
    assert.deepEqual(
      await sources(page, '.thumbs img[alt="港の夕暮れ"], .thumbs img[alt="b.jpg"]'),
      scale === 1 ? [["thumbs", 160, 120], ["thumbs", 160, 120]] : [["thumbs-2x", 320, 240], ["thumbs-2x", 320, 240]],
    );
    await page.close();
  }
});

test("slide show: the photo in the address, a reload returns to it, full screen by F and the button", async () => {
  const page = await openPage();
  const album = url(tree, "slideshow.html");
  const names = ["1 <img src=x onerror=alert(1)>.jpg", "2.jpg"];
  // The first photo each load shows: the show runs on, and a busy machine may let it
  // move on before a key reaches it.
  await page.evaluateOnNewDocument(() => {
    window.shown = [];
    new MutationObserver(() => window.shown.push(document.body.dataset.index)).observe(document, {
      attributes: true,
      subtree: true,
      attributeFilter: ["data-index"],
    });
  });
  const first = () => page.evaluate(() => window.shown[0]);
  await goto(page, album + "#" + encoded(names[1]));
  await page.keyboard.press("Space"); // pause
  assert.equal(await first(), "1");
  // An edited address moves the show.
  await page.evaluate((hash) => (window.location.hash = hash), "#" + encoded(names[1]));
  await page.waitForFunction(() => document.body.dataset.index === "1");
  await page.keyboard.press("ArrowLeft");
  assert.equal(new URL(page.url()).hash, "#" + encoded(names[0]));
  assert.equal(await page.$eval("#caption", (c) => c.textContent), "Été à Kyōto");
  await page.reload({ waitUntil: "load" });
  assert.equal(await first(), "0");
  await page.keyboard.press("Space"); // pause

  const fullscreen = () =>
    page.evaluate(() => [Boolean(document.fullscreenElement), document.getElementById("fullscreen").ariaPressed]);
  // The button follows the browser's state once its fullscreenchange event has run.
  const settled = (on) =>
    page.waitForFunction(
      (want) =>
        Boolean(document.fullscreenElement) === want &&
        document.getElementById("fullscreen").ariaPressed === String(want),
      {},
      on,
    );
  assert.deepEqual(await fullscreen(), [false, "false"]);
  await page.keyboard.press("f");
  await settled(true);
  assert.deepEqual(await fullscreen(), [true, "true"]);
  await page.keyboard.press("Escape");
  await settled(false);
  assert.deepEqual(await fullscreen(), [false, "false"]);
  await page.click("#fullscreen");
  await page.waitForFunction(() => document.fullscreenElement);
  await page.click("#fullscreen");
  await page.waitForFunction(() => !document.fullscreenElement);
  await page.close();
});

test("at 390 px: no horizontal overflow, two thumbnail columns or more, every target 44 px", async () => {
  const page = await openPage({ width: 390, height: 844 });
  const targets = () =>
    page.$$eval("nav a, nav button, .trail a, a.play, a.original, input", (all) =>
      all
        .filter((e) => e.offsetParent !== null)
        .map((e) => ({ text: e.textContent, ...e.getBoundingClientRect().toJSON() }))
        .filter((r) => r.width < 44 || r.height < 44),
    );
  const pages = [
    url(short, "index.html"),
    url(short, "slideshow.html"),
    url(short, `pages/${hostile[2]}.html`),
    url(tree, "index.html"),
    url(tree, "slideshow.html"),
    url(tree, "pages/beach.jpg.html"),
  ];
  for (const target of pages) {
    await goto(page, target);
    const [scroll, client] = await page.evaluate(() => [
      document.documentElement.scrollWidth,
      document.documentElement.clientWidth,
    ]);
    assert.ok(scroll <= client, `${target}: ${scroll} > ${client}`);
    assert.deepEqual(await targets(), [], target);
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
  const shown = () => page.$eval("figcaption .name", (c) => c.textContent);
  await clickAndWait(page, ".thumbs li:nth-child(2) a");
  assert.equal(await shown(), names[1]);
  await clickAndWait(page, "a[rel=next]");
  assert.equal(await shown(), names[2]);
  await goto(page, url(short, "index.html"));
  await clickAndWait(page, "a.play");
  assert.equal(await shown(), names[0]);
  await page.waitForNavigation({ waitUntil: "load", timeout: 10000 });
  assert.equal(await shown(), names[1]);
  await page.close();
});

test("albums: tiles lead down to every album, its trail back up to each one above", async () => {
  const page = await openPage();
  const heading = () => page.$eval("h1", (h) => h.textContent);
  const top = url(albums, "index.html");
  await goto(page, top);
  const title = await heading();
  // The top's tiles: its sub-albums in name order, each with its name and counts.
  const tiles = await page.$$eval(".albums li", (items) =>
    items.map((li) => [li.querySelector(".name").textContent, li.querySelector(".count").textContent]),
  );
  assert.deepEqual(tiles, [["Case", "1 枚"], ["case", "1 枚"], [albumTree[1].shown[0], "1 アルバム・2 枚"]]);
  assert.equal(await page.$$eval("img", (all) => all.filter((i) => i.naturalWidth === 0).length), 0);
  for (const album of albumTree.slice(1)) {
    // Down through the tiles, one level at a time.
    await goto(page, top);
    for (const [level, name] of album.shown.entries()) {
      const tile = await page.$$eval(".albums li .name", (names) => names.map((n) => n.textContent));
      const at = tile.indexOf(name);
      assert.ok(at >= 0, `${name} among ${tile} at level ${level}`);
      await clickAndWait(page, `.albums li:nth-child(${at + 1}) a`);
      assert.equal(await heading(), name);
    }
    await loaded(page);
    assert.deepEqual(await captions(page), album.photos);
    // Its photos' pages move within it.
    await clickAndWait(page, ".thumbs li:first-child a");
    await clickAndWait(page, "a[rel=next]");
    assert.equal(
      await page.$eval("figcaption .name", (c) => c.textContent),
      album.photos[1 % album.photos.length],
    );
    // And up: every step of the trail reaches the album it names.
    const trail = [title, ...album.shown];
    assert.deepEqual(await page.$$eval(".trail a", (links) => links.map((a) => a.textContent)), trail);
    for (const [level, name] of trail.entries()) {
      const here = page.url();
      await clickAndWait(page, `.trail li:nth-child(${level + 1}) a`);
      assert.equal(await heading(), name);
      await goto(page, here);
    }
  }
  assert.ok(!fs.readdirSync(albums, { recursive: true }).some((f) => String(f).includes("h.jpg")));
  await page.close();
});

test("axe-core finds no serious or critical violation, in light and in dark", async () => {
  const axe = require.resolve("axe-core/axe.min.js");
  const files = [
    url(short, "index.html"),
    url(short, "slideshow.html"),
    url(short, `pages/${hostile[3]}.html`),
    url(tree, "index.html"),
    pathToFileURL(tree).href + "/pages/a%20%E5%A4%95%E6%9A%AE%E3%82%8C.jpg.html",
    url(tree, "slideshow.html"),
    url(albums, "index.html"),
    ...htmlFiles(albums)
      .filter((file) => file.includes("深い") && !file.includes("/show/"))
      .map((file) => pathToFileURL(file).href),
  ];
  const backgrounds = new Set();
  for (const dark of [false, true]) {
    // axe is injected as a script of the test's own, which the gallery's policy rightly
    // refuses; its own attempts to fetch the stylesheet fail from file:// and are its noise.
    const page = await openPage({ bypassCsp: true, console: false, dark });
    for (const file of files) {
      await goto(page, file);
      await page.addScriptTag({ path: axe });
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document);
        return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length }));
      });
      const serious = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(serious, [], `${dark ? "dark" : "light"} ${file}: ${JSON.stringify(violations)}`);
      backgrounds.add(await page.$eval("body", (b) => getComputedStyle(b).backgroundColor));
    }
    await page.close();
  }
  assert.equal(backgrounds.size, 2, "light and dark differ");
});

test("every page is valid HTML and carries the gallery's title", async () => {
  const validator = new HtmlValidate({ extends: ["html-validate:standard"] });
  const escapedTitle = "Tolvane &lt;Test&gt; &amp; &#39;Co&#39;";
  for (const gallery of [short, tree]) {
    const pages = htmlFiles(gallery);
    // A page and a slide-show page per photo, the index and the slide show.
    assert.equal(pages.length, 2 * (gallery === short ? hostile.length + 1 : treePhotos.length) + 2);
    for (const file of pages) {
      const report = await validator.validateFile(file);
      const messages = report.results.flatMap((r) => r.messages.map((m) => `${m.ruleId}: ${m.message}`));
      assert.deepEqual(messages, [], path.relative(gallery, file));
      if (gallery === tree) {
        const html = fs.readFileSync(file, "utf8");
        const title = html.slice(html.indexOf("<title>"), html.indexOf("</title>"));
        const body = html.slice(html.indexOf("<body"));
        assert.ok(title.includes(escapedTitle) && body.includes(escapedTitle), path.relative(tree, file));
      }
    }
  }
  // Each album: its index, its slide show, and its pages and slide-show pages.
  const albumPages = htmlFiles(albums);
  assert.equal(albumPages.length, albumTree.reduce((sum, album) => sum + 2 + 2 * album.photos.length, 0));
  for (const file of albumPages) {
    const report = await validator.validateFile(file);
    const messages = report.results.flatMap((r) => r.messages.map((m) => `${m.ruleId}: ${m.message}`));
    assert.deepEqual(messages, [], path.relative(albums, file));
  }
});

test("no console error, no dialog, no request outside the gallery", () => {
  assert.deepEqual(problems, []);
});

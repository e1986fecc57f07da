// The page in one browser engine, driven from outside as a person would use
// it: Chromium through playwright-core, Firefox through puppeteer-core over
// WebDriver BiDi, WebKit (WebKitGTK's MiniBrowser) through WebKitWebDriver
// over W3C WebDriver. In each, every fixture's saved bytes must be the
// command-line program's, and axe-core, injected by the test, must find no
// accessibility violation.
//   TANVEX_ENGINE      chromium, firefox or webkit
//   TANVEX_BROWSER     the browser (chromium, firefox-esr) or, for webkit,
//                      WebKitWebDriver; MiniBrowser is found beside
//                      WebKitGTK, or named by TANVEX_MINIBROWSER
//   and the variables that page.test.mjs takes.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";

import { need, programRun } from "./program.mjs";

const engine = need("TANVEX_ENGINE");
const browserPath = need("TANVEX_BROWSER");
const pageUrl = pathToFileURL(need("TANVEX_PAGE")).href;
const fixtures = need("TANVEX_FIXTURES");
// A file whose line 2 does not begin with M: one that the page refuses.
const notAMap = Buffer.from("Site\r\nX=1\r\nOPTIONS=0\r\nPLAN=7\r\nv  1,0,1\r\n", "latin1");
const require = createRequire(join(need("TANVEX_NODE_MODULES"), "index.js"));
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// What each driver offers: open the page at a window width, choose a file
// (by its path), run a function in the page and get its result back, close.

async function chromiumDriver() {
  const { chromium } = require("playwright-core");
  const browser = await chromium.launch({
    executablePath: browserPath,
    args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-dev-shm-usage"],
  });
  let page;
  return {
    async open(width) {
      await page?.close();
      page = await browser.newPage({ viewport: { width, height: 900 } });
      await page.goto(pageUrl);
    },
    choose: (paths) => page.setInputFiles("#file", paths),
    run: (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`),
    inject: (source) => page.evaluate(source),
    close: () => browser.close(),
  };
}

async function firefoxDriver() {
  const puppeteer = require("puppeteer-core");
  // The window is sized when Firefox starts (--width, --height): every
  // Firefox ESR takes that, where the protocol's viewport commands differ
  // from release to release (140 has no screen orientation override, which
  // puppeteer's setViewport sends).
  let browser = null;
  let profile = null;
  let width = 0;
  let page;
  const stop = async () => {
    await browser?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
  };
  return {
    async open(wanted) {
      if (wanted !== width) {
        await stop();
        profile = mkdtempSync(join(tmpdir(), "tanvex-firefox-"));
        browser = await puppeteer.launch({
          browser: "firefox",
          executablePath: browserPath,
          headless: true,
          userDataDir: profile,
          defaultViewport: null,
          args: [`--width=${wanted}`, "--height=900"],
        });
        width = wanted;
      }
      await page?.close();
      page = await browser.newPage();
      await page.goto(pageUrl);
    },
    async choose(paths) {
      const input = await page.$("#file");
      await input.uploadFile(...paths);
    },
    run: (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`),
    inject: (source) => page.evaluate(source),
    close: stop,
  };
}

// A free TCP port on this machine, for WebKitWebDriver to listen on.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function webkitDriver() {
  const miniBrowser =
    process.env.TANVEX_MINIBROWSER ||
    ["/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"]
      .map((dir) => join(dir, "webkit2gtk-4.1/MiniBrowser"))
      .find((path) => existsSync(path));
  if (!miniBrowser) throw new Error("MiniBrowser is not installed (libwebkit2gtk-4.1-0)");
  const port = await freePort();
  const server = spawn(browserPath, [`--port=${port}`], { stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  // One W3C WebDriver command: its value, or the error it answers with.
  const command = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (answer.value?.error) throw new Error(`${path}: ${answer.value.error}: ${answer.value.message}`);
    return answer.value;
  };
  // The server takes a moment to listen.
  let session;
  for (let attempt = 0; !session; ++attempt) {
    try {
      session = await command("POST", "/session", {
        capabilities: {
          alwaysMatch: {
            browserName: "MiniBrowser",
            "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation"] },
          },
        },
      });
    } catch (error) {
      if (attempt === 50) throw error;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
  const at = `/session/${session.sessionId}`;
  const script = (source, args) => command("POST", `${at}/execute/sync`, { script: source, args });
  return {
    async open(width) {
      await command("POST", `${at}/window/rect`, { width, height: 900 });
      await command("POST", `${at}/url`, { url: pageUrl });
    },
    async choose(paths) {
      const found = await command("POST", `${at}/element`, { using: "css selector", value: "#file" });
      const element = Object.values(found)[0];
      // Several files go as one text, a line each, as WebDriver takes them.
      await command("POST", `${at}/element/${element}/value`, { text: paths.join("\n") });
    },
    // The function's promise, awaited by the driver.
    run: (fn, ...args) => script(`return (${fn})(...arguments);`, args),
    inject: (source) => script(`${source}; return true;`, []),
    async close() {
      await command("DELETE", at).catch(() => {});
      server.kill();
    },
  };
}

const drivers = { chromium: chromiumDriver, firefox: firefoxDriver, webkit: webkitDriver };

// In the page: waits until it has handled the file (or is ready), and says
// what it shows.
const waitFor = (state) =>
  new Promise((resolve, reject) => {
    const started = Date.now();
    const look = () => {
      if (document.body.dataset.state === state) return resolve(true);
      if (Date.now() - started > 20000) return reject(new Error(`the page never became ${state}`));
      setTimeout(look, 20);
    };
    look();
  });

const shown = () => {
  const visible = (id) => {
    const element = document.getElementById(id);
    return !!element && !element.hidden && element.getClientRects().length > 0;
  };
  return {
    // Nothing may say the file was updated before it has been saved.
    updated: document.body.innerText.includes("updated"),
    verdict: visible("verdict") ? document.getElementById("verdict-text").textContent : null,
    // The file the Result is of, named there.
    verdictFile: visible("verdict-file") ? document.getElementById("verdict-file").textContent : null,
    outcome: document.body.dataset.outcome ?? null,
    reason: visible("reason") ? document.getElementById("reason").textContent : null,
    reasonInVerdict: document.getElementById("verdict").contains(document.getElementById("reason")),
    save: visible("save"),
    anyway: visible("anyway") ? document.getElementById("anyway").textContent : null,
    focused: document.activeElement?.id ?? null,
    // The notes in the verdict, before Save.
    notes: [...document.querySelectorAll("#verdict #notes li")].map((item) => item.textContent),
    notesBeforeSave: !!(document.getElementById("notes").compareDocumentPosition(
      document.getElementById("save")) & Node.DOCUMENT_POSITION_FOLLOWING),
  };
};

// In the page: presses Save and hands back what would have been downloaded,
// as a string of one character a byte. The download itself is kept from
// happening: the blob is taken as the page makes it.
const saveAndTake = async () => {
  const blobs = new Map();
  const downloads = [];
  const make = URL.createObjectURL;
  const follow = HTMLAnchorElement.prototype.click;
  URL.createObjectURL = (object) => {
    const url = make.call(URL, object);
    blobs.set(url, object);
    return url;
  };
  HTMLAnchorElement.prototype.click = function () {
    if (this.download) {
      downloads.push({ name: this.download, blob: blobs.get(this.href) });
    } else {
      follow.call(this);
    }
  };
  try {
    document.getElementById("save").click();
    // Every download is made before the page says what it saved.
    const started = Date.now();
    while (document.getElementById("saved").textContent === "" && Date.now() - started < 10000) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  } finally {
    URL.createObjectURL = make;
    HTMLAnchorElement.prototype.click = follow;
  }
  const files = [];
  for (const { name, blob } of downloads) {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = "";
    for (const byte of bytes) text += String.fromCharCode(byte);
    files.push({ name, text });
  }
  return { text: files[0]?.text ?? null, files, saved: document.getElementById("saved").textContent };
};

// In the page: how far the records reach past their box, and the page past
// the window; and how many lines the longest "what became of it" takes.
const overflow = () => {
  const lines = [...document.querySelectorAll("#rows td:last-child")].map((cell) => {
    const range = document.createRange();
    range.selectNodeContents(cell);
    return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
  });
  return {
    table: document.querySelector(".scroll").scrollWidth - document.querySelector(".scroll").clientWidth,
    page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
    fateLines: Math.max(...lines),
    width: window.innerWidth,
  };
};

const axeViolations = () =>
  window.axe
    .run(document, { resultTypes: ["violations"] })
    .then((results) => results.violations.map((v) => `${v.id} (${v.nodes.length}): ${v.help}`));

// In the page: how its parts agree. The legend counts the ways to open a
// file that are shown; every value of a kind is at one size; the pager
// stands above and below the table, and both move together.
const parts = () => {
  const visible = (element) => !!element && !element.hidden && element.getClientRects().length > 0;
  const ways = [document.getElementById("file"), document.getElementById("open"),
    document.getElementById("open-folder"), document.getElementById("drop-hint")].filter(visible).length;
  const size = (element) => getComputedStyle(element).fontSize;
  const row = document.querySelector("#rows tr");
  const top = document.getElementById("pager-top");
  const bottom = document.getElementById("pager-bottom");
  const table = document.querySelector("#records-section table");
  return {
    ways,
    legend: document.getElementById("ways").textContent,
    hexSize: size(row.cells[2].querySelector("code") ?? row.cells[2]),
    channelSize: size(row.cells[3]),
    frequencySize: size(row.cells[5].querySelector("code") ?? row.cells[5]),
    textSize: size(document.body),
    countsLevel: [...document.querySelectorAll(".counts div")].every((pair) => {
      const [term, value] = [pair.querySelector("dt"), pair.querySelector("dd")];
      return Math.abs(term.getBoundingClientRect().bottom - value.getBoundingClientRect().bottom) < 1;
    }),
    pagers: visible(top) && visible(bottom) &&
      !!(table.compareDocumentPosition(top) & Node.DOCUMENT_POSITION_PRECEDING) &&
      !!(table.compareDocumentPosition(bottom) & Node.DOCUMENT_POSITION_FOLLOWING),
    labels: [...document.querySelectorAll(".page-label")].map((label) => label.textContent),
  };
};

// In the page: drops files, each named `name` and holding `text` (one
// character a byte), on the page's heading, away from the drop box.
const dropOnThePage = (...files) => {
  const data = new DataTransfer();
  for (const [name, text] of files) {
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    data.items.add(new File([bytes], name, { type: "text/plain" }));
  }
  const target = document.querySelector("h1");
  for (const type of ["dragenter", "dragover", "drop"]) {
    target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
  }
  return true;
};

let driver;
let folder;

before(async () => {
  driver = await drivers[engine]();
  folder = mkdtempSync(join(tmpdir(), "tanvex-engine-"));
});

after(async () => {
  await driver?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// Puts the bytes through the page as a file named `name`; or, with a list
// of [name, bytes], all of them at once.
async function choose(name, bytes) {
  const files = Array.isArray(name) ? name : [[name, bytes]];
  const paths = files.map(([each, text]) => {
    const path = join(folder, each);
    writeFileSync(path, text);
    return path;
  });
  await driver.choose(paths);
  await driver.run(waitFor, "done");
  return driver.run(shown);
}

describe(`the page in ${engine}`, () => {
  test("saves each fixture as the program writes it", async () => {
    await driver.open(1280);
    await driver.run(waitFor, "ready");
    for (const [name, fixture] of [
      ["DEMOR01.txt", "example1.txt"],
      ["ADELR02.txt", "example2.txt"],
    ]) {
      const bytes = readFileSync(join(fixtures, fixture));
      const plain = programRun(name, bytes);
      // The second has an upper-case digit, which holds it back until asked,
      // as the program refuses it without -f, and a cut last record.
      const held = plain.status === 1;
      const expected = held ? programRun(name, bytes, ["-f"]) : plain;
      assert.equal(expected.status, 0, name);
      let page = await choose(name, bytes);
      assert.equal(page.updated, false, `${name}: the page says updated before Save`);
      if (held) {
        assert.equal(page.outcome, "damaged", name);
        assert.deepEqual(page.notes.map((note) => note.replace(/ \(record \d+\)$/, "")), plain.notes, name);
        assert.equal(page.save, false, `${name}: Save before it is asked for`);
        assert.equal(page.anyway, "Convert it anyway", name);
        await driver.run(() => document.getElementById("anyway").click());
        await driver.run(waitFor, "done");
        page = await driver.run(shown);
      }
      assert.equal(page.outcome, expected.notes.length > 0 ? "noted" : "converted", name);
      assert.deepEqual(page.notes.map((note) => note.replace(/ \(record \d+\)$/, "")), expected.notes, name);
      assert.ok(page.notesBeforeSave, name);
      assert.match(page.verdict, /not saved yet/, name);
      assert.equal(page.verdictFile, name);
      assert.equal(page.focused, "result-title", `${name}: the result is brought into view`);
      const saved = await driver.run(saveAndTake);
      assert.ok(Buffer.from(saved.text, "latin1").equals(expected.file), `${name}: the saved bytes differ`);
      const taken = name.replace(".txt", " (1).txt");
      assert.equal(saved.saved, `Saved as ${name}, in the browser's downloads; where ` +
        `a file of that name was there already, the browser may have given it ` +
        `another name, such as ${taken}. It belongs back where the radio program ` +
        `reads its map files, in place of the old ${name}, under the name ${name}.`);
      assert.equal((await driver.run(shown)).verdict, "Converted and saved.");
    }
  });

  test("names the file each verdict is of, among several, at phone width", async () => {
    await driver.open(360);
    await driver.run(waitFor, "ready");
    const files = [
      ["DEMOR01.txt", readFileSync(join(fixtures, "example1.txt"))],
      ["NOTMR01.txt", notAMap],
      ["SECOR01.txt", readFileSync(join(fixtures, "example1.txt"))],
    ];
    const first = await choose(files);
    assert.equal(first.verdictFile, "DEMOR01.txt");
    assert.equal(first.outcome, "converted");
    // The refused one says nothing that the offer to save the others
    // seems to deny.
    const refused = await driver.run(() => {
      document.querySelector("button[aria-label='Show NOTMR01.txt']").click();
      return true;
    });
    assert.ok(refused);
    const page = await driver.run(shown);
    assert.equal(page.verdictFile, "NOTMR01.txt");
    assert.equal(page.outcome, "refused");
    assert.equal(page.verdict, "Not converted: this file is left out of those saved.");
    assert.ok(page.save, "Save offers the two converted files");
  });

  test("shows a rejected file as not converted, and why", async () => {
    await driver.open(1280);
    await driver.run(waitFor, "ready");
    const expected = programRun("NOTMR01.txt", notAMap);
    const page = await choose("NOTMR01.txt", notAMap);
    assert.equal(page.outcome, "refused");
    assert.equal(page.verdict, "Not converted: there is nothing of this file to save.");
    assert.equal(page.verdictFile, "NOTMR01.txt");
    assert.equal(page.reason, `Why: ${expected.reason}.`);
    assert.ok(page.reasonInVerdict, "the reason stands in the red verdict");
    assert.equal(page.save, false);
  });

  test("counts its ways, sizes its values alike, pages at both ends, and takes a drop anywhere", async () => {
    await driver.open(1280);
    await driver.run(waitFor, "ready");
    // 450 records: three pages.
    let text = "Site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=7\r\n";
    for (let i = 0; i < 450; i += 1) text += `v  0.0,${(i % 700).toString(16)},1,r${i}\r\n`;
    await choose("PAGER01.txt", Buffer.from(text, "latin1"));
    const shownParts = await driver.run(parts);
    const words = { 2: "two", 3: "three", 4: "four" };
    assert.equal(shownParts.legend, `Open map files in one of ${words[shownParts.ways]} ways`);
    assert.equal(shownParts.hexSize, shownParts.channelSize, "the two channel columns");
    assert.equal(shownParts.frequencySize, shownParts.textSize, "the frequency");
    assert.ok(shownParts.countsLevel, "each count stands level with its label");
    assert.ok(shownParts.pagers, "a pager above the table and one below");
    assert.equal(shownParts.labels[0], shownParts.labels[1]);
    await driver.run(() => document.querySelector("#pager-bottom .next").click());
    const moved = await driver.run(parts);
    assert.match(moved.labels[0], /^Records 201 to 400 of 450/);
    assert.equal(moved.labels[1], moved.labels[0]);
    // A file dropped on the heading, not the box, is taken.
    const bytes = readFileSync(join(fixtures, "example1.txt"));
    await driver.run(() => { document.body.dataset.state = "waiting"; });
    await driver.run(dropOnThePage, ["DEMOR01.txt", bytes.toString("latin1")]);
    await driver.run(waitFor, "done");
    const dropped = await driver.run(shown);
    assert.equal(dropped.outcome, "converted");
    assert.ok(Buffer.from((await driver.run(saveAndTake)).text, "latin1").equals(programRun("DEMOR01.txt", bytes).file));
  });

  test("takes several files dropped at once, lists each, and saves each converted one", async () => {
    await driver.open(1280);
    await driver.run(waitFor, "ready");
    const files = [
      ["DEMOR01.txt", readFileSync(join(fixtures, "example1.txt"))],
      ["NOTMR01.txt", notAMap],
      ["ADELR02.txt", readFileSync(join(fixtures, "example2.txt"))],
    ];
    await driver.run(() => { document.body.dataset.state = "waiting"; });
    await driver.run(dropOnThePage, ...files.map(([name, bytes]) => [name, bytes.toString("latin1")]));
    await driver.run(waitFor, "done");
    const rows = await driver.run(() => [...document.querySelectorAll("#batch-rows tr")]
      .map((row) => [row.cells[0].textContent, row.dataset.outcome]));
    // The second example's upper-case digit holds it back: it is not saved.
    assert.deepEqual(rows, [["DEMOR01.txt", "converted"], ["NOTMR01.txt", "refused"], ["ADELR02.txt", "damaged"]]);
    await driver.inject(axeSource);
    assert.deepEqual(await driver.run(axeViolations), [], "the page with a list of files");
    const saved = await driver.run(saveAndTake);
    assert.deepEqual(saved.files.map((file) => file.name), ["DEMOR01.txt"]);
    for (const file of saved.files) {
      const [, bytes] = files.find(([name]) => name === file.name);
      assert.ok(Buffer.from(file.text, "latin1").equals(programRun(file.name, bytes).file), file.name);
    }
  });

  test("fits the records in 640 pixels, and axe finds nothing", async () => {
    await driver.open(640);
    await driver.run(waitFor, "ready");
    await driver.inject(axeSource);
    assert.deepEqual(await driver.run(axeViolations), [], "the page as it opens");
    await choose("DEMOR01.txt", readFileSync(join(fixtures, "example1.txt")));
    const spill = await driver.run(overflow);
    assert.ok(spill.width <= 640, `the window is ${spill.width} pixels wide`);
    assert.deepEqual({ table: spill.table, page: spill.page }, { table: 0, page: 0 });
    // In a table that narrow, "what became of it" would take a line a word.
    assert.ok(spill.fateLines <= 2, `"what became of it" takes ${spill.fateLines} lines`);
    assert.deepEqual(await driver.run(axeViolations), [], "the page with a converted file");
    await choose("NOTMR01.txt", Buffer.from("Site\r\nX=1\r\n", "latin1"));
    assert.deepEqual(await driver.run(axeViolations), [], "the page with a rejected file");
  });
});

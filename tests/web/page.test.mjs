// The page, end to end in Chromium: every file put through it must give the
// command-line program's console text and, saved, its converted bytes; the
// table, the pages of records, the write-back and the policy, in depth.
//   TANVEX_PAGE        the page, tanvex.html
//   TANVEX_PROGRAM     the command-line program
//   TANVEX_FIXTURES    the folder of the test map files
//   TANVEX_NODE_MODULES  where playwright-core is installed
//   TANVEX_CHROMIUM    the browser (default: chromium on the PATH)
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";

import { need, programRun } from "./program.mjs";

const pagePath = need("TANVEX_PAGE");
const fixtures = need("TANVEX_FIXTURES");
const require = createRequire(join(need("TANVEX_NODE_MODULES"), "index.js"));
const { chromium } = require("playwright-core");

// A map file of `count` records in the shape of real ones, most channels in
// pairs 380 apart, CR LF line ends; the same for the same seed.
function generatedMap(count, seed) {
  let state = seed >>> 0;
  const random = (n) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (((t ^ (t >>> 14)) >>> 0) % n);
  };
  const lines = ["Generated site", "MAP=1", "OPTIONS=0", "PLAN=7", "D1"];
  const flags = ["v  ", "c  ", "vf ", "x  "];
  for (let i = 0; i < count; ++i) {
    const lower = random(380);
    const channel = random(4) === 0 ? lower : lower + 380;
    const old = `${400 + random(100)}.${String(random(10000)).padStart(4, "0")}`;
    const hit = random(3) === 0 ? "" : `,${random(1000)}`;
    lines.push(`${flags[random(4)]}${old},${channel.toString(16)},${random(4096).toString(16)}${hit}`);
  }
  return Buffer.from(lines.join("\r\n") + "\r\n", "latin1");
}

let browser;
let context;

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.TANVEX_CHROMIUM || "chromium",
    // Chromium's sandbox cannot start as root; and a minimal system may lack a
    // shared-memory folder.
    args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-dev-shm-usage"],
  });
  context = await browser.newContext({ acceptDownloads: true });
});

after(async () => {
  await browser?.close();
});

// Opens the page and watches it: every request it makes and every error.
// Stand-ins for the file handles a browser hands the page, defined in the
// page before it loads: a file named `name` of `text` (one character a
// byte), whose permission to write is `permission` until asked, and whose
// bytes written are handed to `closed` as it closes.
function standInHandles() {
  window.standInFile = (name, text, { permission = "granted", closed = () => {} } = {}) => ({
    kind: "file",
    name,
    getFile: async () => new File([Uint8Array.from(text, (c) => c.charCodeAt(0))], name),
    queryPermission: async () => permission,
    requestPermission: async () => "granted",
    createWritable: async () => {
      const parts = [];
      return {
        write: async (data) => parts.push(...data),
        close: async () => closed(parts),
        abort: async () => {},
      };
    },
  });
}

// Run in the page before its scripts: a stand-in for the browser's folder
// picker, which hands over a folder of the files of `texts`, each name to its
// text.
function standInFolder([texts]) {
  window.showDirectoryPicker = async () => ({
    kind: "directory",
    async *values() {
      for (const [name, text] of Object.entries(texts)) yield window.standInFile(name, text);
    },
  });
}

async function openPage(init, arg) {
  const page = await context.newPage();
  const seen = { requests: [], errors: [] };
  page.on("request", (request) => seen.requests.push(request.url()));
  page.on("console", (message) => {
    if (message.type() === "error") seen.errors.push(message.text());
  });
  page.on("pageerror", (error) => seen.errors.push(error.message));
  await page.addInitScript(standInHandles);
  // The handles are made when the page asks for them, so that the order in
  // which the two scripts run does not matter.
  if (init) await page.addInitScript(init, arg);
  await page.goto(pathToFileURL(pagePath).href);
  await page.waitForSelector("body[data-state=ready]");
  return { page, seen };
}

// Puts a file through the page; returns how long the page took.
async function choose(page, name, bytes) {
  const start = performance.now();
  await page.setInputFiles("#file", { name, mimeType: "text/plain", buffer: bytes });
  await page.waitForSelector("body[data-state=done]");
  return performance.now() - start;
}

// Presses the button that converts a file held back all the same, and waits
// until the page has converted it.
async function anyway(page) {
  await page.click("#anyway");
  await page.waitForSelector("body[data-state=done]");
}

async function saved(page) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save")]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

const count = async (page, id) => Number((await page.textContent(`#${id}`)).replace(/,/g, ""));

// The records of a converted file: its lines after the header and any D line,
// the line right after the plan line that begins with D.
function recordLines(bytes) {
  const lines = bytes.toString("latin1").split("\r\n");
  if (lines.at(-1) === "") lines.pop();
  return lines.length - 4 - (lines[4]?.startsWith("D") ? 1 : 0);
}

describe("the page", () => {
  test("converts each file as the program does, byte for byte", async () => {
    const cases = [
      ["DEMOR01.txt", readFileSync(join(fixtures, "example1.txt"))],
      ["ADELR02.txt", readFileSync(join(fixtures, "example2.txt"))],
      // Carriage returns anywhere are dropped: bare ones end no line, and
      // byte 26 ends the text.
      ["ODDSR01.txt", Buffer.from("N\r\rX\nM\r\rAP=1\nO\r\nP\r\r\nD\r1\nv\r  1.5,1\r7c,4\r,z\r\nv  1,0,9\rv  2,a,b\n\x1aend\n", "latin1")],
      ["BARER01.txt", Buffer.from("Site\nMAP=1\nOPTIONS=0\nPLAN=7\nv  1,17c,1,2\nv  1,0,3", "latin1")],
    ];
    const { page, seen } = await openPage();
    for (const [name, bytes] of cases) {
      // A file that the program refuses without -f, the page converts only
      // when asked, as -f does.
      const plain = programRun(name, bytes);
      const held = plain.status === 1;
      const expected = held ? programRun(name, bytes, ["-f"]) : plain;
      assert.equal(expected.status, 0, `${name}: ${expected.stdout}`);
      await choose(page, name, bytes);
      if (held) {
        assert.equal(await page.getAttribute("body", "data-outcome"), "damaged", name);
        assert.equal(await page.isVisible("#save"), false, name);
        await anyway(page);
      }
      assert.match(await page.textContent("#verdict-text"), /not saved yet/, name);
      // The Result names the file it shows.
      assert.equal(await page.textContent("#verdict-file"), name);
      const file = await saved(page);
      assert.equal(file.name, name);
      assert.ok(file.bytes.equals(expected.file), `${name}: the saved file differs`);
      const read = await count(page, "records");
      const written = await count(page, "written");
      assert.equal(read - (await count(page, "folded")), written, name);
      assert.equal(written, recordLines(expected.file), name);
    }
    assert.deepEqual(seen.errors, []);
  });

  test("tells the notes the program tells, before Save, and marks their records", async () => {
    const header = "Site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=7\r\n";
    const record = "v  0.0000,1e0,1e0,Upper\r\n";
    // What the page does first: converts, holds a file that the conversion
    // would damage back ("damaged"), or one converted before ("again").
    const cases = [
      ["a clean file", header + record + "\r\n", [], "converted"],
      ["a note line", header + record + "; keep this note\r\n" + record, [2], "damaged"],
      ["a blank line", header + record + "\r\n" + record, [2], "damaged"],
      ["a short last line", header + record + "v  0.0000,64\r\n", [], "damaged"],
      ["an upper-case digit", header + "v  0.0000,1E0,1e0\r\n", [1], "damaged"],
      ["a cut record", header + record + "v  0.0000,64,64", [2], "noted"],
      ["a header and a note", header + "; a note\r\n", [], "damaged"],
      ["PLAN=0, not converted", header.replace("PLAN=7", "PLAN=0") + record + record, [], "converted"],
      ["converted before", header.replace("PLAN=7", "PLAN=0") + "v  415.3750,1e0,1e0\r\n", [], "again"],
    ];
    const { page, seen } = await openPage();
    const notesShown = () => page.$$eval("#notes li", (items) =>
      items.map((item) => item.textContent.replace(/ \(record [\d,]+\)$/, "")));
    const marked = () => page.$$eval("#rows tr.noted td:first-child", (cells) => cells.map((c) => Number(c.textContent)));
    for (const [name, text, records, first] of cases) {
      const bytes = Buffer.from(text, "latin1");
      const plain = programRun("NOTER01.txt", bytes);
      assert.equal(plain.status, first === "damaged" ? 1 : 0, name);
      await choose(page, "NOTER01.txt", bytes);
      assert.equal(await page.getAttribute("body", "data-outcome"), first, name);
      let expected = plain;
      if (first === "damaged" || first === "again") {
        // Held back: its notes as the refusal tells them, its records
        // marked, and no Save until asked.
        assert.deepEqual(await notesShown(), first === "damaged" ? plain.notes : [], name);
        assert.deepEqual(await marked(), records, name);
        assert.equal(await page.isVisible("#save"), false, name);
        assert.equal(await page.textContent("#anyway"),
          first === "damaged" ? "Convert it anyway" : "Convert it again anyway", name);
        if (first === "again") {
          assert.equal(await page.textContent("#verdict-text"),
            "Converted already: this file is not saved again. Its records hold the plan's frequencies already.");
        }
        await anyway(page);
        expected = programRun("NOTER01.txt", bytes, ["-f"]);
      }
      // The program says it wrote nothing; the page, that there is no need
      // to save.
      const told = first === "again"
        ? ["converted already: the conversion changes nothing, so the file need not be saved"]
        : expected.notes;
      assert.deepEqual(await notesShown(), told, name);
      const outcome = await page.getAttribute("body", "data-outcome");
      assert.equal(outcome, told.length > 0 ? "noted" : "converted", name);
      // The notes stand in the verdict, before Save.
      const before = await page.$eval("#notes", (list) =>
        !!(list.compareDocumentPosition(document.getElementById("save")) & Node.DOCUMENT_POSITION_FOLLOWING) &&
        document.getElementById("verdict").contains(list));
      assert.ok(before || told.length === 0, name);
      assert.deepEqual(await marked(), records, name);
      assert.equal(await page.isVisible("#anyway"), false, name);
      const file = await saved(page);
      assert.equal(file.name, "NOTER01.txt", name);
      assert.ok(file.bytes.equals(expected.file), `${name}: the saved file differs`);
    }
    assert.deepEqual(seen.errors, []);
  });

  test("takes several files, lists each with its outcome, and saves each converted one", async () => {
    const files = [
      ["DEMOR01.txt", readFileSync(join(fixtures, "example1.txt"))],
      ["NOTMR01.txt", Buffer.from("Site\r\nX=1\r\nOPTIONS=0\r\nPLAN=7\r\nv  1,0,1\r\n", "latin1")],
      ["ADELR02.txt", readFileSync(join(fixtures, "example2.txt"))],
    ];
    const { page, seen } = await openPage();
    await page.setInputFiles("#file", files.map(([name, buffer]) => ({ name, mimeType: "text/plain", buffer })));
    await page.waitForSelector("body[data-state=done]");
    const rows = await page.$$eval("#batch-rows tr", (list) =>
      list.map((row) => [...row.cells].slice(0, 5).map((cell) => cell.textContent)));
    const refused = programRun("NOTMR01.txt", files[1][1]);
    const listedRows = () => page.$$eval("#batch-rows tr", (list) =>
      list.map((row) => [...row.cells].slice(0, 5).map((cell) => cell.textContent)));
    // The second example has an upper-case digit: held back until asked.
    assert.deepEqual(rows, [
      ["DEMOR01.txt", "Converted", "4", "1", "3"],
      ["NOTMR01.txt", `Not converted: ${refused.reason}`, "–", "–", "–"],
      ["ADELR02.txt", "Not converted: converting it would change more than its map", "–", "–", "–"],
    ]);
    assert.equal(await page.textContent("#batch-counts"), "3 files: 1 converted, 2 not converted.");
    assert.equal(await page.textContent("#save"), "Save the 1 converted file");
    // The first is shown; another is shown when asked, with its own notes.
    assert.equal(await page.getAttribute("body", "data-outcome"), "converted");
    await page.getByRole("button", { name: "Show ADELR02.txt" }).click();
    assert.equal(await page.getAttribute("body", "data-outcome"), "damaged");
    assert.deepEqual(await page.$$eval("#notes li", (items) => items.map((item) => item.textContent.replace(/ \(record \d+\)$/, ""))),
      programRun("ADELR02.txt", files[2][1]).notes);
    await anyway(page);
    assert.equal(await page.getAttribute("body", "data-outcome"), "noted");
    assert.deepEqual((await listedRows())[2], ["ADELR02.txt", "Converted, with notes", "3", "1", "2"]);
    assert.equal(await page.textContent("#batch-counts"), "3 files: 2 converted, 1 not converted.");
    assert.deepEqual(await page.$$eval("#notes li", (items) => items.map((item) => item.textContent.replace(/ \(record \d+\)$/, ""))),
      programRun("ADELR02.txt", files[2][1], ["-f"]).notes);
    // The file shown says nothing of the others that Save offers.
    await page.getByRole("button", { name: "Show NOTMR01.txt" }).click();
    assert.equal(await page.textContent("#verdict-file"), "NOTMR01.txt");
    assert.equal(await page.textContent("#verdict-text"), "Not converted: this file is left out of those saved.");
    assert.doesNotMatch(await page.textContent("#verdict"), /nothing/);
    assert.equal(await page.textContent("#reason"), `Why: ${refused.reason}.`);
    assert.equal(await page.isVisible("#records-section"), false);
    // Save: one download for each converted file, under its own name, none
    // for the refused one.
    const downloads = [];
    page.on("download", (download) => downloads.push(download));
    await page.getByRole("button", { name: "Save the 2 converted files" }).click();
    await page.waitForFunction(() => document.getElementById("saved").textContent !== "");
    while (downloads.length < 2) await new Promise((resolve) => setTimeout(resolve, 20));
    const saved = new Map();
    for (const download of downloads) saved.set(download.suggestedFilename(), readFileSync(await download.path()));
    assert.deepEqual([...saved.keys()].sort(), ["ADELR02.txt", "DEMOR01.txt"]);
    assert.ok(saved.get("DEMOR01.txt").equals(programRun("DEMOR01.txt", files[0][1]).file));
    assert.ok(saved.get("ADELR02.txt").equals(programRun("ADELR02.txt", files[2][1], ["-f"]).file));
    assert.match(await page.textContent("#saved"), /^Saved 2 files in the browser's downloads: DEMOR01.txt, ADELR02.txt\./);
    assert.deepEqual(seen.errors, []);
  });

  test("converts every map file of a folder and writes each back in place when asked", async () => {
    const texts = {
      "DEMOR01.txt": readFileSync(join(fixtures, "example1.txt")).toString("latin1"),
      "ADELR02.txt": readFileSync(join(fixtures, "example2.txt")).toString("latin1"),
      "BADSR03.txt": "Site\r\nX=1\r\n",
      // Sites are numbered from 0: one character after the R, in any case.
      "1B27R0.TXT": readFileSync(join(fixtures, "example1.txt")).toString("latin1"),
      "notes.txt": "not a map file",
      "ADELR02.txt.bak": "a backup",
    };
    // A stand-in for the browser's folder picker and the folder it hands
    // over: its files, and what was written to each.
    const folder = ([files]) => {
      window.written = {};
      window.showDirectoryPicker = async () => ({
        kind: "directory",
        async *values() {
          for (const [name, text] of Object.entries(files)) {
            yield window.standInFile(name, text, { closed: (parts) => { window.written[name] = parts; } });
          }
          yield { kind: "directory", name: "old" };
        },
      });
    };
    const { page, seen } = await openPage(folder, [texts]);
    assert.equal(await page.textContent("#ways"), "Open map files in one of four ways");
    await page.click("#open-folder");
    await page.waitForSelector("body[data-state=done]");
    const listed = await page.$$eval("#batch-rows tr td:first-child", (cells) => cells.map((cell) => cell.textContent));
    assert.deepEqual(listed, ["1B27R0.TXT", "ADELR02.txt", "BADSR03.txt", "DEMOR01.txt"]);
    assert.equal(await page.textContent("#batch-counts"),
      "4 files: 2 converted, 2 not converted; 2 files in the folder not named like a map file, passed over.");
    // The second example is converted as it stands when asked.
    await page.getByRole("button", { name: "Show ADELR02.txt" }).click();
    await anyway(page);
    assert.equal(await page.textContent("#batch-counts"),
      "4 files: 3 converted, 1 not converted; 2 files in the folder not named like a map file, passed over.");
    // Nothing is written until asked.
    assert.deepEqual(await page.evaluate(() => window.written), {});
    await page.getByLabel("Write each back over its own file, in place of downloads").check();
    await page.getByRole("button", { name: "Save the 3 converted files" }).click();
    await page.waitForFunction(() => Object.keys(window.written).length === 3);
    const written = await page.evaluate(() => window.written);
    assert.deepEqual(Object.keys(written).sort(), ["1B27R0.TXT", "ADELR02.txt", "DEMOR01.txt"]);
    for (const name of ["1B27R0.TXT", "ADELR02.txt", "DEMOR01.txt"]) {
      const expected = programRun(name, Buffer.from(texts[name], "latin1"), ["-f"]).file;
      assert.ok(Buffer.from(written[name]).equals(expected), name);
    }
    assert.equal(await page.textContent("#saved"), "Written back over 1B27R0.TXT, ADELR02.txt, DEMOR01.txt.");
    assert.deepEqual(seen.errors, []);
  });

  test("takes from a folder the files named like map files, as the program tells them", async () => {
    // The table that the program and the completion are held to as well.
    const table = readFileSync(new URL("../app/map_names.txt", import.meta.url), "latin1").split("\n")
      .filter((line) => line !== "" && !line.startsWith("#"))
      .map((line) => line.split(" "));
    const maps = table.filter(([kind]) => kind === "map").map(([, name]) => name);
    const others = table.filter(([kind]) => kind === "other").map(([, name]) => name);
    assert.equal(maps.length + others.length, table.length);
    assert.ok(maps.length > 0 && others.length > 0);
    const texts = Object.fromEntries(table.map(([, name]) => [name, "Site\r\nX=1\r\n"]));
    const { page, seen } = await openPage(standInFolder, [texts]);
    await page.click("#open-folder");
    await page.waitForSelector("body[data-state=done]");
    const listed = await page.$$eval("#batch-rows tr td:first-child", (cells) => cells.map((cell) => cell.textContent));
    assert.deepEqual(listed, [...maps].sort());
    assert.match(await page.textContent("#batch-counts"),
      new RegExp(`; ${others.length} files in the folder not named like a map file, passed over\\.$`));
    assert.deepEqual(seen.errors, []);
  });

  test("converts a folder of 50 map files of 2,000 records and lists them", async (t) => {
    const files = {};
    for (let i = 0; i < 50; ++i) {
      files[`S${String(i).padStart(3, "0")}R01.txt`] = generatedMap(2000, 100 + i).toString("latin1");
    }
    const { page, seen } = await openPage(standInFolder, [files]);
    await page.click("#open-folder");
    await page.waitForSelector("body[data-state=done]");
    const took = Number(await page.getAttribute("body", "data-took"));
    t.diagnostic(`50 map files of 2,000 records: ${took.toFixed(0)} ms from the folder chosen to the list shown`);
    assert.equal(await page.locator("#batch-rows tr[data-outcome=converted]").count(), 50);
    assert.ok(took < 3000, `${took} ms`);
    assert.deepEqual(seen.errors, []);
  });

  test("says a file of no records is converted with no records", async () => {
    const { page } = await openPage();
    await choose(page, "NONER01.txt", Buffer.from("Site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=7\r\nD1\r\n", "latin1"));
    assert.equal(await page.getAttribute("body", "data-outcome"), "empty");
    assert.match(await page.textContent("#verdict-text"), /^Converted, with no records/);
  });

  test("offers no save for a rejected file, and says why", async () => {
    const { page, seen } = await openPage();
    // First a good file, so that what it offered must go.
    await choose(page, "DEMOR01.txt", readFileSync(join(fixtures, "example1.txt")));
    assert.ok(await page.isVisible("#save"));
    for (const [name, text] of [
      ["NOTMR01.txt", "Site\r\nX=1\r\nOPTIONS=0\r\nPLAN=7\r\nv  1,0,1\r\n"],
      ["EMPTR01.txt", ""],
      ["CUTSR01.txt", "Site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=7"],
    ]) {
      const bytes = Buffer.from(text, "latin1");
      const expected = programRun(name, bytes);
      assert.equal(expected.status, 1, name);
      assert.ok(expected.file.equals(bytes), name);
      await choose(page, name, bytes);
      assert.equal(await page.textContent("#verdict-text"),
        "Not converted: there is nothing of this file to save.", name);
      assert.equal(await page.textContent("#reason"), `Why: ${expected.reason}.`, name);
      assert.equal(await page.isVisible("#save"), false, name);
      assert.equal(await page.isVisible("#records-section"), false, name);
    }
    assert.deepEqual(seen.errors, []);
  });

  test("converts 100,000 records as the program does, and pages the table", async (t) => {
    const bytes = generatedMap(100_000, 11);
    const expected = programRun("BIGGR01.txt", bytes);
    const { page, seen } = await openPage();
    const took = await choose(page, "BIGGR01.txt", bytes);
    const inPage = Number(await page.getAttribute("body", "data-took"));
    t.diagnostic(
      `100,000 records (${(bytes.length / 1048576).toFixed(1)} MiB): ` +
        `${inPage.toFixed(0)} ms from choosing to the table shown, ` +
        `${took.toFixed(0)} ms with the file handed over by the test`);
    assert.ok((await saved(page)).bytes.equals(expected.file));
    assert.equal(await count(page, "records"), 100_000);
    assert.equal(await count(page, "written"), recordLines(expected.file));
    // Only a page of rows is ever in the table.
    assert.equal(await page.locator("#rows tr").count(), 200);
    await page.locator("#pager-top .next").press("Enter");
    assert.match(await page.textContent("#pager-top .page-label"), /^Records 201 to 400 of 100,000/);
    assert.equal(await page.textContent("#rows tr:first-child td:first-child"), "201");
    // The records of pairs alone: every upper and lower one, shaded.
    await page.getByLabel("Only the records of pairs").check();
    const rows = page.locator("#rows tr");
    assert.equal(await rows.count(), 200);
    assert.equal(await page.locator("#rows tr:not(.upper):not(.lower)").count(), 0);
    const label = await page.textContent("#pager-top .page-label");
    const pairs = Number(/of ([\d,]+)/.exec(label)[1].replace(/,/g, ""));
    assert.ok(pairs >= 2 * (await count(page, "folded")), label);
    assert.deepEqual(seen.errors, []);
  });

  test("shows each record before and after", async () => {
    const bytes = Buffer.from("N\r\nM\r\nO\r\nP\r\nv  412.5,17c,x,q\r\nx\ty401.2,0,y\r\nv  9,186,7\r\n", "latin1");
    const { page } = await openPage();
    await choose(page, "SHOWR01.txt", bytes);
    const cells = await page.$$eval("#rows tr", (rows) =>
      rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
    assert.deepEqual(cells, [
      ["1", "v\u2423\u2423", "17c", "380", "412.5", "414.1250", "carries its partner, channel 0 (hex)"],
      ["2", "x<TAB>y → c\u2423\u2423", "0", "0", "401.2", "412.4750",
        "left out: the lower of the pair with channel 17c (hex)"],
      ["3", "v\u2423\u2423", "186", "390", "9", "414.2500", "kept"],
    ]);
  });

  test("writes back over the chosen file where the browser allows it", async () => {
    const bytes = readFileSync(join(fixtures, "example2.txt"));
    const expected = programRun("ADELR02.txt", bytes, ["-f"]);
    // A stand-in for the browser's file picker and the file it hands over.
    const picker = ([text]) => {
      window.written = [];
      window.showOpenFilePicker = async () => [
        window.standInFile("ADELR02.txt", text, {
          permission: "prompt",
          closed: (parts) => window.written.push(parts),
        }),
      ];
    };
    const { page, seen } = await openPage(picker, [bytes.toString("latin1")]);
    await page.click("#open");
    await page.waitForSelector("body[data-state=done]");
    // Its upper-case digit holds it back until asked.
    await anyway(page);
    await page.getByLabel(/Write it back over the chosen file/).check();
    await page.click("#save");
    await page.waitForFunction(() => window.written.length === 1);
    const written = Buffer.from(await page.evaluate(() => window.written[0]));
    assert.ok(written.equals(expected.file));
    assert.equal(await page.textContent("#saved"), "Written back over ADELR02.txt.");
    assert.deepEqual(seen.errors, []);
  });

  test("works from the keyboard, and at 200 % zoom without sideways scrolling", async () => {
    const bytes = readFileSync(join(fixtures, "example1.txt"));
    const expected = programRun("DEMOR01.txt", bytes);
    // 200 % zoom of a 1280-pixel window leaves 640 CSS pixels.
    const narrow = await browser.newContext({ acceptDownloads: true, viewport: { width: 640, height: 800 } });
    try {
      const page = await narrow.newPage();
      await page.goto(pathToFileURL(pagePath).href);
      await page.waitForSelector("body[data-state=ready]");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.id), "file");
      assert.equal(await page.getByLabel("Map files", { exact: true }).getAttribute("type"), "file");
      await choose(page, "DEMOR01.txt", bytes);
      // The result comes into view, with the focus on it.
      assert.equal(await page.evaluate(() => document.activeElement.id), "result-title");
      const top = await page.evaluate(() => document.getElementById("result-title").getBoundingClientRect().top);
      assert.ok(top >= 0 && top < 800, `the result is at ${top} px`);
      const save = page.getByRole("button", { name: "Save the converted file" });
      await save.focus();
      const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
      assert.ok(readFileSync(await download.path()).equals(expected.file));
      // Neither the page nor the records' box scrolls sideways.
      const sideways = await page.evaluate(() => [document.documentElement, document.querySelector(".scroll")]
        .map((box) => box.scrollWidth - box.clientWidth));
      assert.deepEqual(sideways, [0, 0]);
    } finally {
      await narrow.close();
    }
  });

  test("connects nowhere", async () => {
    const markup = readFileSync(pagePath, "utf8");
    const policy = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(markup);
    assert.ok(policy, "the page has a content security policy");
    assert.match(policy[1], /(^|; )connect-src 'none'(;|$)/);
    assert.match(policy[1], /(^|; )default-src 'none'(;|$)/);
    const { page, seen } = await openPage();
    await choose(page, "DEMOR01.txt", readFileSync(join(fixtures, "example1.txt")));
    // A request the page might try is refused by the policy, not sent.
    const refused = await page.evaluate(() =>
      fetch("data:text/plain,x").then(() => "sent", () => "refused"));
    assert.equal(refused, "refused");
    assert.deepEqual(seen.requests, [pathToFileURL(pagePath).href]);
  });
});

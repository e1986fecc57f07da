// The page: reads the chosen map files, converts each with the WebAssembly
// module, shows what became of each, its notes and its records before and
// after, and saves the converted files as downloads or, where the browser
// allows, over the files chosen.

// The result of a conversion, as 32-bit words in the module's memory.
const RESULT = {
  converted: 0,
  reasonAt: 1,
  reasonSize: 2,
  outputAt: 3,
  outputSize: 4,
  records: 5,
  folded: 6,
  rows: 7,
  pool: 8,
  poolSize: 9,
  notesAt: 10,
  notesSize: 11,
  noteRecords: 12,
  notesKept: 13,
  notesFound: 14,
  unchanged: 15,
  damaged: 16,
  convertedBefore: 17,
  words: 18,
};
// One record's row: 32 bytes.
const ROW = {
  size: 32,
  flagsRead: 0,
  flags: 3,
  channel: 6,
  myflag: 8,
  frequencySize: 10,
  frequency: 11,
  oldAt: 24,
  oldSize: 28,
};
const UPPER = 1;
const LOWER = 2;
const SPLIT_CHANNEL = 380;
const ROWS_A_PAGE = 200;
// Longer old frequency texts are cut short in the table.
const OLD_TEXT_SHOWN = 40;

// The file's bytes are DOS text of one byte a character.
const latin1 = new TextDecoder("latin1");

const $ = (id) => document.getElementById(id);
const ui = {
  file: $("file"),
  open: $("open"),
  openWay: $("open-way"),
  resultTitle: $("result-title"),
  verdict: $("verdict"),
  verdictText: $("verdict-text"),
  verdictFile: $("verdict-file"),
  reason: $("reason"),
  notesIntro: $("notes-intro"),
  notes: $("notes"),
  notesMore: $("notes-more"),
  batchSection: $("batch-section"),
  batchCounts: $("batch-counts"),
  batchRows: $("batch-rows"),
  openFolder: $("open-folder"),
  folderWay: $("folder-way"),
  save: $("save"),
  anyway: $("anyway"),
  writeBackChoice: $("write-back-choice"),
  writeBack: $("write-back"),
  writeBackText: $("write-back-text"),
  saved: $("saved"),
  section: $("records-section"),
  records: $("records"),
  folded: $("folded"),
  written: $("written"),
  took: $("took"),
  ways: $("ways"),
  // The pager stands above the table and below it.
  previous: [...document.querySelectorAll(".previous")],
  next: [...document.querySelectorAll(".next")],
  pageLabel: [...document.querySelectorAll(".page-label")],
  pairsOnly: $("pairs-only"),
  rows: $("rows"),
};

// The module, made when first needed and again after it has failed.
let converter = null;
async function theConverter() {
  converter ??= await createTanvex();
  return converter;
}

// The text of `size` bytes at `at` in the module's memory.
const textAt = (module, at, size) => latin1.decode(module.HEAPU8.subarray(at, at + size));

// Converts `bytes` and copies out all that the page shows of the result;
// with `force`, a file that the conversion would damage, or one converted
// before, as the program's -f does.
function convert(module, bytes, force) {
  const input = module._tanvex_input(bytes.length);
  module.HEAPU8.set(bytes, input);
  const at = module._tanvex_convert(input, bytes.length, force ? 1 : 0);
  const word = new Uint32Array(module.HEAPU8.buffer, at, RESULT.words);
  const copy = (from, size) => module.HEAPU8.slice(from, from + size);
  const converted = word[RESULT.converted] === 1;
  const notesKept = converted ? word[RESULT.notesKept] : 0;
  const noteRecords = new Uint32Array(copy(word[RESULT.noteRecords], notesKept * 4).buffer);
  const texts = textAt(module, word[RESULT.notesAt], word[RESULT.notesSize]).split("\n");
  const notes = [...noteRecords].map((record, i) => ({ record, text: texts[i] }));
  return {
    converted,
    reason: textAt(module, word[RESULT.reasonAt], word[RESULT.reasonSize]),
    output: converted ? copy(word[RESULT.outputAt], word[RESULT.outputSize]) : null,
    records: word[RESULT.records],
    folded: word[RESULT.folded],
    rows: new DataView(copy(word[RESULT.rows], word[RESULT.records] * ROW.size).buffer),
    pool: copy(word[RESULT.pool], word[RESULT.poolSize]),
    notes,
    notesFound: converted ? word[RESULT.notesFound] : 0,
    damaged: converted && word[RESULT.damaged] === 1,
    convertedBefore: converted && word[RESULT.convertedBefore] === 1,
  };
}

// The notes the verdict lists; the table marks every record noted.
const NOTES_LISTED = 10;

// What the page holds of the file shown.
let shown = null;

function setState(state) {
  document.body.dataset.state = state;
}

function reset() {
  shown = null;
  delete document.body.dataset.outcome;
  ui.verdict.hidden = true;
  ui.verdictText.textContent = "";
  ui.save.hidden = true;
  ui.anyway.hidden = true;
  ui.writeBackChoice.hidden = true;
  ui.saved.textContent = "";
  ui.section.hidden = true;
  ui.reason.hidden = true;
  ui.reason.textContent = "";
  ui.batchSection.hidden = true;
  ui.notesIntro.hidden = true;
  ui.notes.hidden = true;
  ui.notes.replaceChildren();
  ui.notesMore.hidden = true;
}

// The notes on the file's lines, in the verdict, before Save.
function showNotes(notes, found) {
  const listed = notes.slice(0, NOTES_LISTED);
  ui.notes.replaceChildren(...listed.map((note) => {
    const item = document.createElement("li");
    item.textContent = note.record ? `${note.text} (record ${note.record.toLocaleString("en")})` : note.text;
    return item;
  }));
  const more = found - listed.length;
  ui.notesMore.textContent = more > 0
    ? `And ${more.toLocaleString("en")} more ${more === 1 ? "note" : "notes"}; the table marks every record noted.`
    : "";
  ui.notesIntro.hidden = listed.length === 0;
  ui.notes.hidden = listed.length === 0;
  ui.notesMore.hidden = more <= 0;
}

function showReason(reason) {
  ui.reason.textContent = reason ? `Why: ${reason}.` : "";
  ui.reason.hidden = !reason;
}

// Each outcome in the list of files. A damaged file, and one converted
// before, are held back: not saved unless converted all the same.
const LISTED = {
  converted: "Converted",
  noted: "Converted, with notes",
  empty: "Converted, with no records",
  refused: "Not converted",
  damaged: "Not converted: converting it would change more than its map",
  again: "Converted already: not saved again",
};
const SAVED_OUTCOMES = new Set(["converted", "noted", "empty"]);
const saveable = (item) => SAVED_OUTCOMES.has(item.outcome);
const BATCH_COLUMNS = ["File", "Outcome", "Records read", "Pairs folded", "Records written", ""];

// What the page says, in its own words, of each outcome.
const VERDICT = {
  none: "The folder holds no map file: there is nothing to convert.",
  converted: "Converted. The converted file is ready, but not saved yet: " +
    "press the Save button below to keep it.",
  noted: "Converted, with notes. The converted file is ready, but not saved " +
    "yet: read the notes below, then press the Save button to keep it.",
  empty: "Converted, with no records: the file holds its header and nothing " +
    "to convert. Saving it would write back the header alone.",
  refused: "Not converted: there is nothing of this file to save.",
  damaged: "Not converted: converting this file would change more than its " +
    "map, as the notes below say. Mend those lines in the original and open " +
    "it again, or convert it as it stands.",
  again: "Converted already: this file is not saved again. Its records hold " +
    "the plan's frequencies already.",
};
// The same, where the page holds several files and offers to save the
// others: nothing the verdict says of this one may seem to deny that.
const VERDICT_OF_SEVERAL = {
  ...VERDICT,
  refused: "Not converted: this file is left out of those saved.",
};
// The button that converts a held-back file all the same.
const ANYWAY = {
  damaged: "Convert it anyway",
  again: "Convert it again anyway",
};

// Ends the handling of a file: the file's name, what became of it, in the
// page's own words, and why, if there is a reason, in the same box; then
// brings the result into view. Nothing says the file was updated before it
// has been saved.
function show(outcome, reason = "", name = "") {
  document.body.dataset.outcome = outcome;
  ui.verdictFile.textContent = name;
  ui.verdictFile.hidden = name === "";
  ui.verdictText.textContent = (batch.length > 1 ? VERDICT_OF_SEVERAL : VERDICT)[outcome];
  ui.verdict.hidden = false;
  showReason(reason);
  setState("done");
  ui.resultTitle.focus();
  ui.resultTitle.scrollIntoView({ block: "start" });
}

// Reads and converts one file; `handle`, where there is one, is the file to
// write back to. What became of it, for the list and for the verdict.
async function convertOne(file, handle, force = false) {
  const item = { name: file.name, file, handle, result: null, reason: "", outcome: "refused" };
  let module;
  let bytes;
  try {
    module = await theConverter();
  } catch (error) {
    item.reason = `the converter could not be started (${error.message})`;
    return item;
  }
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    item.reason = `the file could not be read (${error.message})`;
    return item;
  }
  try {
    item.result = convert(module, bytes, force);
  } catch (error) {
    // The module is not used again after a failure, such as running out of
    // memory.
    converter = null;
    item.reason = `the page ran out of memory or failed (${error.message})`;
    return item;
  }
  const result = item.result;
  item.reason = result.reason;
  item.outcome = !result.converted ? "refused"
    : !force && result.damaged ? "damaged"
    : !force && result.convertedBefore ? "again"
    : result.notesFound > 0 ? "noted"
    : result.records === 0 ? "empty"
    : "converted";
  return item;
}

// The files the page holds, each with its outcome, and the one shown.
let batch = [];
// Files in a chosen folder that are no map files by their names.
let ignored = 0;

// Reads and converts the files `entries` ({ file, handle }), one after
// another, lists them where there are several, and shows the first.
async function takeAll(entries, passedOver = 0) {
  const start = performance.now();
  reset();
  setState("busy");
  batch = [];
  ignored = passedOver;
  for (const { file, handle } of entries) batch.push(await convertOne(file, handle ?? null));
  const took = performance.now() - start;
  ui.took.textContent = `Read, converted and shown in ${Math.round(took).toLocaleString("en")} ms.`;
  document.body.dataset.took = String(took);
  showBatch();
  choose(0);
}

// The verdict, notes and records of the file at `index` in the list.
function choose(index) {
  const item = batch[index];
  shown = null;
  delete document.body.dataset.outcome;
  ui.notes.replaceChildren();
  for (const element of [ui.notesIntro, ui.notes, ui.notesMore, ui.section]) element.hidden = true;
  for (const [i, row] of [...ui.batchRows.rows].entries()) {
    row.classList.toggle("chosen", i === index);
    row.querySelector("button").setAttribute("aria-pressed", String(i === index));
  }
  if (!item) {
    show("none");
    return;
  }
  const { result } = item;
  if (result?.converted) {
    shown = { ...result, item, name: item.name, handle: item.handle, page: 0 };
    shown.noted = new Map();
    for (const note of result.notes) {
      if (note.record === 0) continue;
      const texts = shown.noted.get(note.record - 1) ?? [];
      shown.noted.set(note.record - 1, [...texts, note.text]);
    }
    showNotes(result.notes, result.notesFound);
    showRecords();
  }
  ui.anyway.hidden = !(item.outcome in ANYWAY);
  ui.anyway.textContent = ANYWAY[item.outcome] ?? "";
  const converted = batch.filter(saveable);
  ui.save.hidden = converted.length === 0;
  ui.save.textContent = batch.length > 1
    ? `Save the ${converted.length.toLocaleString("en")} converted ${converted.length === 1 ? "file" : "files"}`
    : "Save the converted file";
  // Writing back is offered where every converted file was opened with a
  // handle to write to.
  ui.writeBackChoice.hidden = converted.length === 0 || converted.some((each) => each.handle === null);
  ui.writeBackText.textContent = batch.length > 1
    ? "Write each back over its own file, in place of downloads"
    : "Write it back over the chosen file, in place of a download";
  ui.writeBack.checked = false;
  show(item.outcome, item.reason, item.name);
}

// The list of the files taken, a row each, where there are several.
function showBatch() {
  const rows = document.createElement("tbody");
  rows.id = "batch-rows";
  for (const [index, item] of batch.entries()) {
    const row = rows.insertRow();
    const count = (n) => (saveable(item) ? n.toLocaleString("en") : "–");
    const name = row.insertCell();
    name.textContent = item.name;
    row.insertCell().textContent = LISTED[item.outcome] + (item.outcome === "refused" && item.reason ? `: ${item.reason}` : "");
    row.insertCell().textContent = count(item.result?.records ?? 0);
    row.insertCell().textContent = count(item.result?.folded ?? 0);
    row.insertCell().textContent = count((item.result?.records ?? 0) - (item.result?.folded ?? 0));
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = "Show";
    button.setAttribute("aria-label", `Show ${item.name}`);
    button.addEventListener("click", () => choose(index));
    row.insertCell().append(button);
    row.dataset.outcome = item.outcome;
    for (const cell of row.cells) cell.dataset.label = BATCH_COLUMNS[cell.cellIndex];
  }
  ui.batchRows.replaceWith(rows);
  ui.batchRows = rows;
  const converted = batch.filter(saveable).length;
  const files = (n) => `${n.toLocaleString("en")} ${n === 1 ? "file" : "files"}`;
  let summary = `${files(batch.length)}: ${converted.toLocaleString("en")} converted, ` +
    `${(batch.length - converted).toLocaleString("en")} not converted`;
  if (ignored > 0) summary += `; ${files(ignored)} in the folder not named like a map file, passed over`;
  ui.batchCounts.textContent = `${summary}.`;
  ui.batchSection.hidden = batch.length < 2 && ignored === 0;
}

// The table.

const hex = (channel) => (channel & 0xffff).toString(16);

// The names of the control characters, as a terminal's manual gives them:
// words that every browser draws, where the control pictures (␊ and its
// kind) show as empty boxes in fonts that lack them.
const CONTROL_NAMES = [
  "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "TAB", "LF",
  "VT", "FF", "CR", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
  "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
];

// Characters as they are, control characters by their names in angle
// brackets (<LF>), and, with `blanks`, each blank as ␣.
function visible(bytes, blanks = false) {
  const text = latin1.decode(bytes).replace(/[\x00-\x1f\x7f]/g, (c) =>
    `<${c === "\x7f" ? "DEL" : CONTROL_NAMES[c.charCodeAt(0)]}>`);
  return blanks ? text.replaceAll(" ", "\u2423") : text;
}

function recordAt(index) {
  const rows = shown.rows;
  const at = index * ROW.size;
  const bytes = (from, size) => new Uint8Array(rows.buffer, at + from, size);
  const oldAt = rows.getUint32(at + ROW.oldAt, true);
  const oldSize = rows.getUint32(at + ROW.oldSize, true);
  return {
    flagsRead: bytes(ROW.flagsRead, 3),
    flags: bytes(ROW.flags, 3),
    channel: rows.getInt16(at + ROW.channel, true),
    myflag: rows.getInt16(at + ROW.myflag, true),
    frequency: latin1.decode(bytes(ROW.frequency, rows.getUint8(at + ROW.frequencySize))),
    old: shown.pool.subarray(oldAt, oldAt + Math.min(oldSize, OLD_TEXT_SHOWN)),
    oldCut: oldSize > OLD_TEXT_SHOWN,
  };
}

function fate(record) {
  if (record.myflag === UPPER) {
    return `carries its partner, channel ${hex(record.channel - SPLIT_CHANNEL)} (hex)`;
  }
  if (record.myflag === LOWER) {
    return `left out: the lower of the pair with channel ${hex(record.channel + SPLIT_CHANNEL)} (hex)`;
  }
  return "kept";
}

// The columns' names, which a narrow window shows beside each value.
const COLUMNS = [...document.querySelectorAll("#records-section thead th")].map((th) => th.textContent);

function cell(row, content, code = false) {
  const td = row.insertCell();
  td.dataset.label = COLUMNS[td.cellIndex];
  if (code) {
    const element = document.createElement("code");
    element.textContent = content;
    td.append(element);
  } else {
    td.textContent = content;
  }
  return td;
}

// The records shown: all of them, or only those of pairs.
function list() {
  if (!ui.pairsOnly.checked) return null;
  if (!shown.pairs) {
    const pairs = [];
    for (let i = 0; i < shown.records; ++i) {
      if (shown.rows.getInt16(i * ROW.size + ROW.myflag, true) !== 0) pairs.push(i);
    }
    shown.pairs = Uint32Array.from(pairs);
  }
  return shown.pairs;
}

function showRecords() {
  ui.records.textContent = shown.records.toLocaleString("en");
  ui.folded.textContent = shown.folded.toLocaleString("en");
  ui.written.textContent = (shown.records - shown.folded).toLocaleString("en");
  ui.section.hidden = false;
  showPage();
}

function showPage() {
  const chosen = list();
  const count = chosen ? chosen.length : shown.records;
  const pages = Math.max(1, Math.ceil(count / ROWS_A_PAGE));
  shown.page = Math.min(Math.max(shown.page, 0), pages - 1);
  const first = shown.page * ROWS_A_PAGE;
  const last = Math.min(first + ROWS_A_PAGE, count);
  const body = document.createElement("tbody");
  body.id = "rows";
  for (let n = first; n < last; ++n) {
    const index = chosen ? chosen[n] : n;
    const record = recordAt(index);
    const row = body.insertRow();
    if (record.myflag === UPPER) row.classList.add("upper");
    if (record.myflag === LOWER) row.classList.add("lower");
    const notes = shown.noted.get(index);
    if (notes) row.classList.add("noted");
    cell(row, String(index + 1));
    const before = visible(record.flagsRead, true);
    const after = visible(record.flags, true);
    cell(row, before === after ? before : `${before} → ${after}`, true);
    cell(row, hex(record.channel), true);
    cell(row, String(record.channel));
    cell(row, visible(record.old) + (record.oldCut ? "…" : ""), true);
    cell(row, record.frequency.trim(), true);
    const told = cell(row, fate(record));
    for (const text of notes ?? []) {
      const note = document.createElement("span");
      note.className = "note";
      note.textContent = `Note: ${text}.`;
      told.append(document.createElement("br"), note);
    }
  }
  ui.rows.replaceWith(body);
  ui.rows = body;
  const label =
    count === 0
      ? "No records"
      : `Records ${(first + 1).toLocaleString("en")} to ${last.toLocaleString("en")} ` +
        `of ${count.toLocaleString("en")} (page ${shown.page + 1} of ${pages})`;
  for (const element of ui.pageLabel) element.textContent = label;
  for (const button of ui.previous) button.disabled = shown.page === 0;
  for (const button of ui.next) button.disabled = shown.page >= pages - 1;
}

// Saving.

function download(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

async function writeBack(handle, bytes) {
  const mode = { mode: "readwrite" };
  if ((await handle.queryPermission(mode)) !== "granted" &&
      (await handle.requestPermission(mode)) !== "granted") {
    throw new Error("the browser was not allowed to write to the file");
  }
  // The browser writes to a fresh file and puts it in place on close.
  const writable = await handle.createWritable();
  try {
    await writable.write(bytes);
    await writable.close();
  } catch (error) {
    await writable.abort().catch(() => {});
    throw error;
  }
}

// Where a file of the name was there already, the browser may give the
// download another name, such as this.
function takenName(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)} (1)${name.slice(dot)}` : `${name} (1)`;
}

// Saves every converted file in the list, each under its own name: a
// download each, or, where asked, each written back over its own file. A
// file that was not converted is never written.
async function save() {
  const converted = batch.filter(saveable);
  if (converted.length === 0) return;
  const back = !ui.writeBackChoice.hidden && ui.writeBack.checked;
  ui.saved.textContent = "";
  if (batch.length === 1) {
    const [{ name, handle, result }] = converted;
    if (back) {
      try {
        await writeBack(handle, result.output);
        ui.saved.textContent = `Written back over ${name}.`;
        ui.verdictText.textContent = "Converted and saved.";
      } catch (error) {
        ui.saved.textContent = `${name} was not written: ${error.message}.`;
      }
      return;
    }
    download(result.output, name);
    ui.saved.textContent = `Saved as ${name}, in the browser's downloads; where ` +
      `a file of that name was there already, the browser may have given it ` +
      `another name, such as ${takenName(name)}. It belongs back where the radio program ` +
      `reads its map files, in place of the old ${name}, under the name ${name}.`;
    ui.verdictText.textContent = "Converted and saved.";
    return;
  }
  const written = [];
  const failed = [];
  for (const { name, handle, result } of converted) {
    if (!back) {
      download(result.output, name);
      written.push(name);
      continue;
    }
    try {
      await writeBack(handle, result.output);
      written.push(name);
    } catch (error) {
      failed.push(`${name} was not written: ${error.message}.`);
    }
  }
  const names = written.join(", ");
  if (back) {
    ui.saved.textContent = [written.length > 0 ? `Written back over ${names}.` : "", ...failed]
      .filter((text) => text !== "").join(" ");
  } else {
    ui.saved.textContent = `Saved ${written.length.toLocaleString("en")} files in the ` +
      `browser's downloads: ${names}. Where a file of the same name was there already, ` +
      `the browser may have given it another name, such as ${takenName(written[0])}. ` +
      `Each belongs back where the radio program reads its map files, under its own name.`;
  }
  if (failed.length === 0) ui.verdictText.textContent = "Converted and saved.";
}

// Choosing files.

// The names of map files: four characters, R, one or two more (the trunker
// program numbers sites from 0, so 1B27R0.TXT is one), and .txt in any case.
const MAP_NAME = /^.{4}R.{1,2}\.txt$/i;

ui.file.addEventListener("change", () => {
  const files = [...ui.file.files];
  // The next choice starts afresh, and may choose the same files again.
  ui.file.value = "";
  if (files.length > 0) takeAll(files.map((file) => ({ file })));
});

// The entries taken for files opened through their handles: each file, read
// now, with the handle that writes it back.
async function entriesOf(handles) {
  const entries = [];
  for (const handle of handles) entries.push({ file: await handle.getFile(), handle });
  return entries;
}

let ways = 2;
if ("showOpenFilePicker" in window) {
  ui.openWay.hidden = false;
  ways += 1;
  ui.open.addEventListener("click", async () => {
    let handles;
    try {
      handles = await window.showOpenFilePicker({
        multiple: true,
        types: [{ description: "Map files", accept: { "text/plain": [".txt"] } }],
      });
    } catch {
      return;  // the choice was cancelled
    }
    takeAll(await entriesOf(handles));
  });
}

// A whole folder, where the browser gives the page one to read and write:
// every file named like a map file in it, in the order of their names.
if ("showDirectoryPicker" in window) {
  ui.folderWay.hidden = false;
  ways += 1;
  ui.openFolder.addEventListener("click", async () => {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ mode: "readwrite" });
    } catch {
      return;  // the choice was cancelled
    }
    setState("busy");
    const maps = [];
    let passedOver = 0;
    for await (const handle of folder.values()) {
      if (handle.kind !== "file") continue;
      if (MAP_NAME.test(handle.name)) {
        maps.push(handle);
      } else {
        passedOver += 1;
      }
    }
    const entries = await entriesOf(maps);
    entries.sort((a, b) => (a.file.name < b.file.name ? -1 : a.file.name > b.file.name ? 1 : 0));
    takeAll(entries, passedOver);
  });
}
const WAYS = { 2: "two", 3: "three", 4: "four" };
ui.ways.textContent = `Open map files in one of ${WAYS[ways]} ways`;

// Files dropped anywhere on the page are taken, as the drop box says.
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("over");
});
document.addEventListener("dragleave", (event) => {
  if (event.relatedTarget === null) document.body.classList.remove("over");
});
document.addEventListener("drop", async (event) => {
  event.preventDefault();
  document.body.classList.remove("over");
  const items = [...event.dataTransfer.items].filter((i) => i.kind === "file");
  const files = [...event.dataTransfer.files];
  if (files.length === 0) return;
  // The handles must be asked for while the drop is being handled.
  const asking = items.map((item) => item.getAsFileSystemHandle?.() ?? null);
  const entries = [];
  for (const [index, file] of files.entries()) {
    let handle = null;
    try {
      const got = await asking[index];
      if (got?.kind === "file") handle = got;
    } catch {
      handle = null;
    }
    entries.push({ file, handle });
  }
  takeAll(entries);
});

ui.save.addEventListener("click", save);
// The file shown, held back, converted all the same; Save then offers it.
ui.anyway.addEventListener("click", async () => {
  const index = batch.indexOf(shown?.item);
  if (index < 0) return;
  setState("busy");
  const { file, handle } = batch[index];
  batch[index] = await convertOne(file, handle, true);
  showBatch();
  choose(index);
});
for (const button of ui.previous) {
  button.addEventListener("click", () => {
    shown.page -= 1;
    showPage();
  });
}
for (const button of ui.next) {
  button.addEventListener("click", () => {
    shown.page += 1;
    showPage();
  });
}
ui.pairsOnly.addEventListener("change", () => {
  if (!shown) return;
  shown.page = 0;
  showPage();
});

setState("ready");

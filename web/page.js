// The page: reads the chosen map file, converts it with the WebAssembly
// module, shows the console text and the records before and after, and saves
// the converted file as a download or, where the browser allows, over the
// chosen file.

// The result of a conversion, as 32-bit words in the module's memory.
const RESULT = {
  converted: 0,
  messageAt: 1,
  messageSize: 2,
  reasonAt: 3,
  reasonSize: 4,
  outputAt: 5,
  outputSize: 6,
  records: 7,
  folded: 8,
  rows: 9,
  pool: 10,
  poolSize: 11,
  notesAt: 12,
  notesSize: 13,
  noteRecords: 14,
  notesKept: 15,
  notesFound: 16,
  unchanged: 17,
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
  reason: $("reason"),
  notesIntro: $("notes-intro"),
  notes: $("notes"),
  notesMore: $("notes-more"),
  save: $("save"),
  writeBackChoice: $("write-back-choice"),
  writeBack: $("write-back"),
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

// Converts `bytes` and copies out all that the page shows of the result.
function convert(module, bytes) {
  const input = module._tanvex_input(bytes.length);
  module.HEAPU8.set(bytes, input);
  const at = module._tanvex_convert(input, bytes.length);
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
  ui.writeBackChoice.hidden = true;
  ui.saved.textContent = "";
  ui.section.hidden = true;
  ui.reason.hidden = true;
  ui.reason.textContent = "";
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

// What the page says, in its own words, of each outcome.
const VERDICT = {
  converted: "Converted. The converted file is ready, but not saved yet: " +
    "press “Save the converted file” to keep it.",
  noted: "Converted, with notes. The converted file is ready, but not saved " +
    "yet: read the notes below, then press “Save the converted file” to keep it.",
  empty: "Converted, with no records: the file holds its header and nothing " +
    "to convert. Saving it would write back the header alone.",
  refused: "Not converted: there is nothing to save.",
};

// Ends the handling of a file: what became of it, in the page's own words,
// and why, if there is a reason, in the same box; then brings the result
// into view. Nothing says the file was updated before it has been saved.
function show(outcome, reason = "") {
  document.body.dataset.outcome = outcome;
  ui.verdictText.textContent = VERDICT[outcome];
  ui.verdict.hidden = false;
  showReason(reason);
  setState("done");
  ui.resultTitle.focus();
  ui.resultTitle.scrollIntoView({ block: "start" });
}

// Reads and converts one file; `handle`, where there is one, is the file to
// write back to.
async function take(file, handle = null) {
  const start = performance.now();
  reset();
  setState("busy");
  let module;
  let bytes;
  let result;
  try {
    module = await theConverter();
  } catch (error) {
    show("refused", `the converter could not be started (${error.message})`);
    return;
  }
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    show("refused", `the file could not be read (${error.message})`);
    return;
  }
  try {
    result = convert(module, bytes);
  } catch (error) {
    // The module is not used again after a failure, such as running out of
    // memory.
    converter = null;
    show("refused", `the page ran out of memory or failed (${error.message})`);
    return;
  }
  if (result.converted) {
    shown = { ...result, name: file.name, handle, page: 0 };
    shown.noted = new Map();
    for (const note of result.notes) {
      if (note.record === 0) continue;
      const texts = shown.noted.get(note.record - 1) ?? [];
      shown.noted.set(note.record - 1, [...texts, note.text]);
    }
    showNotes(result.notes, result.notesFound);
    ui.save.hidden = false;
    ui.writeBackChoice.hidden = handle === null;
    ui.writeBack.checked = false;
    showRecords();
    const took = performance.now() - start;
    ui.took.textContent = `Read, converted and shown in ${Math.round(took).toLocaleString("en")} ms.`;
    document.body.dataset.took = String(took);
  }
  const outcome = !result.converted ? "refused"
    : result.notesFound > 0 ? "noted"
    : result.records === 0 ? "empty"
    : "converted";
  show(outcome, result.reason);
}

// The table.

const hex = (channel) => (channel & 0xffff).toString(16);

// Characters as they are, control characters as their pictures, and, with
// `blanks`, each blank as ␣.
function visible(bytes, blanks = false) {
  const text = latin1.decode(bytes).replace(/[\x00-\x1f\x7f]/g, (c) =>
    c === "\x7f" ? "\u2421" : String.fromCharCode(0x2400 + c.charCodeAt(0)));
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
const COLUMNS = [...document.querySelectorAll("thead th")].map((th) => th.textContent);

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

async function save() {
  if (!shown) return;
  const { output, name, handle } = shown;
  if (handle && ui.writeBack.checked) {
    ui.saved.textContent = "";
    try {
      await writeBack(handle, output);
      ui.saved.textContent = `Written back over ${name}.`;
      ui.verdictText.textContent = "Converted and saved.";
    } catch (error) {
      ui.saved.textContent = `${name} was not written: ${error.message}.`;
    }
    return;
  }
  download(output, name);
  const dot = name.lastIndexOf(".");
  const taken = dot > 0 ? `${name.slice(0, dot)} (1)${name.slice(dot)}` : `${name} (1)`;
  ui.saved.textContent = `Saved as ${name}, in the browser's downloads; where ` +
    `a file of that name was there already, the browser may have given it ` +
    `another name, such as ${taken}. It belongs back where the radio program ` +
    `reads its map files, in place of the old ${name}, under the name ${name}.`;
  ui.verdictText.textContent = "Converted and saved.";
}

// Choosing a file.

ui.file.addEventListener("change", () => {
  const [file] = ui.file.files;
  if (file) take(file);
});

if ("showOpenFilePicker" in window) {
  ui.openWay.hidden = false;
  ui.ways.textContent = "Open the map file in one of three ways";
  ui.open.addEventListener("click", async () => {
    let handle;
    try {
      [handle] = await window.showOpenFilePicker({
        types: [{ description: "Map files", accept: { "text/plain": [".txt"] } }],
      });
    } catch {
      return;  // the choice was cancelled
    }
    take(await handle.getFile(), handle);
  });
}

// A file dropped anywhere on the page is taken, as the drop box says.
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
  const item = [...event.dataTransfer.items].find((i) => i.kind === "file");
  const file = event.dataTransfer.files[0];
  if (!file) return;
  // The handle must be asked for while the drop is being handled.
  const asking = item?.getAsFileSystemHandle?.() ?? null;
  let handle = null;
  try {
    const got = await asking;
    if (got?.kind === "file") handle = got;
  } catch {
    handle = null;
  }
  take(file, handle);
});

ui.save.addEventListener("click", save);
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

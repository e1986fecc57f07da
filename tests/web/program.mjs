// What the page's tests share: the settings they are given, and the
// command-line program, whose output the page must match.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

const program = need("TANVEX_PROGRAM");

// What the command-line program does with `bytes` as a file named `name`,
// given the options `options`: its console text, its reason or its notes on
// stderr, and the file afterwards.
export function programRun(name, bytes, options = []) {
  const folder = mkdtempSync(join(tmpdir(), "tanvex-page-"));
  try {
    const path = join(folder, name);
    writeFileSync(path, bytes);
    const run = spawnSync(program, [...options, path], { encoding: "latin1" });
    if (run.error) {
      throw new Error(`${program} did not run (${run.error.message}): the web preset builds it as its test native_program`);
    }
    const reason = run.stderr.trim().split(": ").slice(2).join(": ");
    // After a conversion, each line on standard error is a note, or says the
    // file was converted already; after a refusal for what the conversion
    // would change, the last says how to go on, which the page says its own
    // way.
    const notes = run.stderr.split("\n").filter((line) => line !== "")
      .map((line) => line.split(": ").slice(2).join(": "))
      .filter((line) => !line.startsWith("mend those lines"));
    return { status: run.status, stdout: run.stdout, reason, notes, file: readFileSync(path) };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

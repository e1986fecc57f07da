// Puts the page together as one file: the markup of page.html, with the
// converter's module and the page's script written into it, and a content
// security policy that lets run only those two scripts and that style, and
// lets the page connect nowhere.
//   node assemble.mjs page.html page.js tanvex_web.js tanvex.html
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";

const [markupPath, scriptPath, modulePath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error("usage: node assemble.mjs PAGE.html PAGE.js MODULE.js OUT.html");
  process.exit(2);
}

const markup = readFileSync(markupPath, "utf8");
const script = readFileSync(scriptPath, "utf8");
const module = readFileSync(modulePath, "utf8");

const digest = (text) =>
  `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;

for (const [name, text] of [
  [scriptPath, script],
  [modulePath, module],
]) {
  if (/<\/script/i.test(text)) {
    throw new Error(`${name} holds "</script", which would end its element`);
  }
}

const style = /<style>([\s\S]*?)<\/style>/.exec(markup);
if (!style) throw new Error(`${markupPath} has no <style> element`);

const policy = [
  "default-src 'none'",
  `script-src ${digest(module)} ${digest(script)} 'wasm-unsafe-eval'`,
  `style-src ${digest(style[1])}`,
  "img-src data:",
  "connect-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const parts = { POLICY: policy, MODULE: module, SCRIPT: script };
const page = markup.replace(/\{\{(POLICY|MODULE|SCRIPT)\}\}/g, (_, key) => {
  const text = parts[key];
  delete parts[key];
  return text;
});
const missing = Object.keys(parts);
if (missing.length > 0) {
  throw new Error(`${markupPath} lacks {{${missing.join("}}, {{")}}}`);
}
writeFileSync(outPath, page);

// The reference for the KFX reader's Ion decoding: ion-js reading the same
// stream (written by `pellix_kfx_bench --write-fixtures DIR`) into values
// with every scalar taken out, as the C++ reader builds its tree.
// The stream's symbol ids need their tables: symbols.ion (written beside it)
// is read first, with a catalog holding the shared table.
//   node bench/pellix/kfx_ion_bench.mjs DIR
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../ui/package.json"));
const ion = require("ion-js");

function walk(reader) {
  let n = 0;
  for (let t = reader.next(); t !== null; t = reader.next()) {
    n++;
    if (t.isContainer && !reader.isNull()) {
      reader.stepIn();
      n += walk(reader);
      reader.stepOut();
    } else if (t === ion.IonTypes.INT) reader.bigIntValue();
    else if (t === ion.IonTypes.FLOAT) reader.numberValue();
    else if (t === ion.IonTypes.STRING || t === ion.IonTypes.SYMBOL) reader.stringValue();
    if (reader.fieldName) reader.fieldName();
  }
  return n;
}

const shared = [];
for (const line of readFileSync(join(here, "../../pellix/src/kfx/shared_symbols.txt"), "utf8").split("\n")) {
  const m = /^- (\d+) to (\d+): (.*)$/.exec(line);
  if (m) shared.push(...m[3].trim().replace(/\.$/, "").split(", "));
}
const catalog = new ion.Catalog();
catalog.add(new ion.SharedSymbolTable("YJ_symbols", 10, shared));
const dir = process.argv[2];
const value = readFileSync(join(dir, "ion.bin"));
const bytes = Buffer.concat([readFileSync(join(dir, "symbols.ion")), value.subarray(4)]);
walk(ion.makeReader(bytes, catalog));  // warm up
const rounds = 5;
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; i++) walk(ion.makeReader(bytes, catalog));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`ion-js: ${((value.length * rounds) / seconds / 1e6).toFixed(1)} MB/s over ${value.length} bytes`);

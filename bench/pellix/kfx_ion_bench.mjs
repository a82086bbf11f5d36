// The reference for the KFX reader's Ion decoding: ion-js reading the same
// stream (written by `pellix_kfx_bench --write-fixtures DIR`) into values
// with every scalar taken out, as the C++ reader builds its tree.
//   node bench/pellix/kfx_ion_bench.mjs DIR/ion.bin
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

const bytes = readFileSync(process.argv[2]);
walk(ion.makeReader(bytes));  // warm up
const rounds = 5;
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; i++) walk(ion.makeReader(bytes));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`ion-js: ${((bytes.length * rounds) / seconds / 1e6).toFixed(1)} MB/s over ${bytes.length} bytes`);

// Reads the Ion entities that the KFX test builder wrote with an independent
// Ion implementation (ion-js, a test-only dependency of the front end) and
// compares each with what the builder meant to write.
//   node ion_oracle.mjs <ui folder> <case folder>
// The case folder holds symbols.ion (the book's local symbol table, as a
// stream) and, per entity, N.ion (its stream) and N.json (the meant value).
import { createRequire } from "node:module";
import { readFileSync, readdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const [uiDir, caseDir] = process.argv.slice(2);
const require = createRequire(join(uiDir, "package.json"));
const ion = require("ion-js");

// The shared symbols, ids 10 to 851, from the committed list.
const here = dirname(fileURLToPath(import.meta.url));
const listFile = join(here, "../../../pellix/src/kfx/shared_symbols.txt");
const shared = [];
for (const line of readFileSync(listFile, "utf8").split("\n")) {
  const m = /^- (\d+) to (\d+): (.*)$/.exec(line);
  if (!m) continue;
  let body = m[3].trim();
  if (body.endsWith(".")) body = body.slice(0, -1);
  shared.push(...body.split(", "));
}
if (shared.length !== 842) throw new Error(`shared table has ${shared.length} names`);
const catalog = new ion.Catalog();
catalog.add(new ion.SharedSymbolTable("YJ_symbols", 10, shared));

function read(reader) {
  const type = reader.type();
  const annotations = reader.annotations();
  let value;
  if (reader.isNull()) value = null;
  else if (type === ion.IonTypes.BOOL) value = reader.booleanValue();
  else if (type === ion.IonTypes.INT) value = { int: reader.bigIntValue().toString() };
  else if (type === ion.IonTypes.FLOAT) value = { float: reader.numberValue() };
  else if (type === ion.IonTypes.SYMBOL) value = { sym: reader.stringValue() };
  else if (type === ion.IonTypes.STRING) value = reader.stringValue();
  else if (type === ion.IonTypes.BLOB || type === ion.IonTypes.CLOB)
    value = { blob: Buffer.from(reader.uInt8ArrayValue()).toString("hex") };
  else if (type === ion.IonTypes.LIST || type === ion.IonTypes.SEXP) {
    value = [];
    reader.stepIn();
    while (reader.next() !== null) value.push(read(reader));
    reader.stepOut();
  } else if (type === ion.IonTypes.STRUCT) {
    const fields = [];
    reader.stepIn();
    while (reader.next() !== null) fields.push([reader.fieldName(), read(reader)]);
    reader.stepOut();
    value = { struct: fields };
  } else throw new Error(`unexpected Ion type ${type.name}`);
  return annotations.length ? { ann: annotations, value } : value;
}

const symbols = readFileSync(join(caseDir, "symbols.ion"));
let passed = 0, failed = 0;
for (const name of readdirSync(caseDir).filter((f) => f.endsWith(".json")).sort()) {
  const base = name.slice(0, -5);
  const meant = JSON.parse(readFileSync(join(caseDir, name), "utf8"));
  const entity = readFileSync(join(caseDir, base + ".ion"));
  // The book's symbol table, then the entity's value after its marker.
  const stream = Buffer.concat([symbols, entity.subarray(4)]);
  let got;
  try {
    const reader = ion.makeReader(stream, catalog);
    if (reader.next() === null) throw new Error("no value");
    got = read(reader);
  } catch (e) {
    got = { error: String(e) };
  }
  if (JSON.stringify(got) === JSON.stringify(meant)) passed++;
  else {
    failed++;
    console.log(`${base}: meant ${JSON.stringify(meant)}\n${base}: read  ${JSON.stringify(got)}`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);

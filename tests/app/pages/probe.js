// Probes the shell from its own page and reports through the page title:
// "done pass" or "done fail <details>".
import { DATA_HOME } from "/probe_config.js";

const z = window.__ZINTH__;
const library = DATA_HOME + "/com.orvel.tolvan/library";
const books = library + "/books";
const failures = [];
const seen = {};

function expect(name, actual, wanted) {
  seen[name] = actual;
  const ok = wanted instanceof RegExp ? wanted.test(String(actual)) : actual === wanted;
  if (!ok) failures.push(`${name}: got ${JSON.stringify(actual)}, wanted ${String(wanted)}`);
}

async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (e) {
    return { error: e };
  }
}

async function fetchStatus(url) {
  try {
    const r = await fetch(url);
    return r.ok ? "200 " + (await r.text()).trim() : String(r.status);
  } catch (e) {
    return "refused";
  }
}

const frameReports = new Promise((resolve) => {
  const got = {};
  window.addEventListener("message", (e) => {
    if (!e.data || !e.data.probeFrame) return;
    got[e.data.sandboxed ? "sandboxed" : "same"] = e.data.report;
    if (got.sandboxed && got.same) resolve(got);
  });
  // The app's own pages and scripts are refused in sub-frames, so the
  // sub-frames are documents of the kind the front end makes itself, running
  // the frame script inline (its hash is in the page policy).
  fetch("/frame.js").then((r) => r.text()).then((code) => {
    for (const sandboxed of [true, false]) {
      const frame = document.createElement("iframe");
      if (sandboxed) frame.setAttribute("sandbox", "allow-scripts");
      frame.srcdoc = "<script>" + code + "</scr" + "ipt>";
      document.body.appendChild(frame);
    }
  });
});

// "refused" when an app script added to a sub-frame of the given kind fails to load there.
function appScriptInFrame(kind) {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    if (kind === "book") {
      frame.setAttribute("sandbox", "allow-same-origin allow-scripts");
      frame.src = URL.createObjectURL(new Blob(["<p>page</p>"], { type: "text/html" }));
    } else {
      frame.srcdoc = "<p>page</p>";
    }
    frame.onload = () => {
      const doc = frame.contentDocument;
      if (!doc || doc.URL === "about:blank") return;
      const script = doc.createElement("script");
      script.src = "zinth://app/frame.js";
      script.onload = () => resolve("loaded");
      script.onerror = () => resolve("refused");
      doc.body.appendChild(script);
    };
    document.body.appendChild(frame);
  });
}

function bookFrameReport() {
  window.bookHits = [];
  const hit = (what) => `parent.bookHits.push('${what}')`;
  const script = URL.createObjectURL(new Blob([hit("blob-script")], { type: "text/javascript" }));
  const section = `<p id="p">hello</p><img src="data:," onerror="${hit("onerror")}">` +
    `<a id="a" href="javascript:${hit("javascript-url")}">x</a><script>${hit("inline")}</scr` + `ipt>` +
    `<svg xmlns="http://www.w3.org/2000/svg"><script>${hit("svg")}</scr` + `ipt></svg><script src="${script}"></scr` + `ipt>`;
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-same-origin allow-scripts");
    frame.src = URL.createObjectURL(new Blob([section], { type: "text/html" }));
    setTimeout(() => resolve({ hits: "timed out", fired: 0, selected: 0 }), 5000);
    frame.onload = () => {
      try { measure(); } catch (e) { resolve({ hits: "threw " + e, fired: 0, selected: 0 }); }
    };
    const measure = () => {
      const doc = frame.contentDocument;
      if (!doc) return resolve({ hits: "no document", fired: 0, selected: 0 });
      if (doc.URL === "about:blank") return;  // the frame's first, empty document
      let fired = 0;
      doc.addEventListener("click", () => fired++);
      doc.body.dispatchEvent(new MouseEvent("click", { bubbles: true }));
      doc.getElementById("a").click();
      const range = doc.createRange();
      range.selectNodeContents(doc.getElementById("p"));
      doc.getSelection().addRange(range);
      setTimeout(() => resolve({ hits: JSON.stringify(window.bookHits), fired, selected: doc.getSelection().toString().length }), 500);
    };
    document.body.appendChild(frame);
  });
}

// "refused" when an app page asked for in a sub-frame never shows there.
function appPageFramed() {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.src = location.href;
    setTimeout(() => {
      let doc = null;
      try { doc = frame.contentDocument; } catch (e) { doc = null; }
      resolve(doc && doc.URL.startsWith("zinth://app/") ? "shown" : "refused");
    }, 1000);
    document.body.appendChild(frame);
  });
}

async function run() {
  expect("bridge frozen", typeof z === "object" && Object.isFrozen(z), true);
  expect("no handler in page world",
    typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zinth), "undefined");

  const greet = await outcome(z.invoke("greet", { name: "probe" }));
  expect("greet", greet.value, "Hello, probe! You've been greeted from C++!");
  document.getElementById("out").textContent = greet.value;

  expect("unknown command", (await outcome(z.invoke("greet ", { name: "x" }))).error, "Command greet  not found");
  expect("missing key", (await outcome(z.invoke("app_kv_get", {}))).error,
    "invalid args `key` for command `app_kv_get`: command app_kv_get missing required key key");
  expect("bytes payload", (await outcome(z.invoke("greet", new Uint8Array([1, 2])))).error,
    "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call used a bytes payload");
  let deep = 1;
  for (let i = 0; i < 600; i++) deep = [deep];
  expect("deep nesting", (await outcome(z.invoke("app_kv_set", { key: "tolvan.deep", value: deep }))).error,
    /^invalid args `value` for command `app_kv_set`: recursion limit exceeded/);

  expect("kv set", JSON.stringify((await outcome(z.invoke("app_kv_set", { key: "tolvan.probe", value: { b: [1, 2.5], a: "é" } }))).value), '{"ok":true}');
  expect("kv get", JSON.stringify((await outcome(z.invoke("app_kv_get", { key: "tolvan.probe" }))).value), '{"a":"é","b":[1,2.5]}');
  expect("version", (await outcome(z.version())).value, "0.1.43");
  expect("open file url", (await outcome(z.openUrl("file:///etc/passwd"))).error, "url_not_allowed");
  expect("open javascript url", (await outcome(z.openUrl("javascript:alert(1)"))).error, "url_not_allowed");

  // What the hosted sign-in needs of the page engine: secure random bytes,
  // SHA-256 (the PKCE challenge) and HMAC-SHA256 (request signatures), and the
  // loopback receiver reached from the page as the browser would reach it.
  const enc = (t) => new TextEncoder().encode(t);
  const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, "0")).join("");
  expect("random bytes", crypto.getRandomValues(new Uint8Array(64)).length, 64);
  const digest = await outcome(crypto.subtle.digest("SHA-256", enc("abc")));
  expect("sha-256", digest.value ? hex(digest.value).slice(0, 16) : String(digest.error), "ba7816bf8f01cfea");
  const hmac = await outcome(crypto.subtle.importKey("raw", enc("key"), { name: "HMAC", hash: "SHA-256" }, false, ["sign"])
    .then((k) => crypto.subtle.sign("HMAC", k, enc("The quick brown fox jumps over the lazy dog"))));
  expect("hmac-sha256", hmac.value ? hex(hmac.value).slice(0, 16) : String(hmac.error), "f7bc83f430538424");
  const sso = await outcome(z.invoke("sso_loopback_start", {}));
  const redirect = sso.value ? String(sso.value.redirect_uri) : String(sso.error);
  expect("sso receiver address", redirect, /^http:\/\/127\.0\.0\.1:\d+\/callback$/);
  const waited = outcome(z.invoke("sso_loopback_wait", {}));
  await outcome(fetch(redirect + "?code=probe-code&state=probe-state", { mode: "no-cors" }));
  const result = await Promise.race([waited, new Promise((r) => setTimeout(() => r({ error: "no result in 5 s" }), 5000))]);
  expect("sso receiver result", JSON.stringify(result.value ?? result.error), '{"code":"probe-code","state":"probe-state"}');

  // Events from the back end's worker threads reach the page.
  const events = [];
  const stop = z.listen("library://import-progress", (payload) => events.push(payload));
  await outcome(z.invoke("library_import_books", { paths: [DATA_HOME + "/missing.epub"] }));
  await new Promise((r) => setTimeout(r, 300));
  stop();
  expect("import progress events", events.length > 0 && typeof events[0] === "object", true);

  expect("asset inside books", await fetchStatus(z.assetUrl(books + "/b1/cover.txt")), "200 cover");
  expect("asset database", await fetchStatus(z.assetUrl(library + "/tolvan.sqlite3")), /^(403|refused)$/);
  expect("asset outside data", await fetchStatus(z.assetUrl(DATA_HOME + "/outside.txt")), /^(403|refused)$/);
  expect("asset symlink escape", await fetchStatus(z.assetUrl(books + "/b1/escape.txt")), /^(403|refused)$/);
  expect("asset encoded dots",
    await fetchStatus("zinth-asset://localhost" + books + "/b1/%2e%2e/%2E%2E/secret.txt"), /^(403|404|refused)$/);
  expect("asset double-encoded dots",
    await fetchStatus("zinth-asset://localhost" + books + "/b1/%252e%252e/%252e%252e/secret.txt"), /^(403|404|refused)$/);
  expect("asset folder", await fetchStatus(z.assetUrl(books + "/b1")), /^(403|404|refused)$/);

  const frames = await Promise.race([frameReports, new Promise((r) => setTimeout(() => r(null), 5000))]);
  expect("frames reported", frames !== null, true);
  if (frames) {
    expect("sandboxed frame bridge", frames.sandboxed.bridge, "undefined");
    expect("sandboxed frame handler", frames.sandboxed.handler, "undefined");
    expect("sandboxed frame parent bridge", frames.sandboxed.parent, "blocked");
    expect("sandboxed frame parent document", frames.sandboxed.parentDocument, "blocked");
    expect("same-origin frame bridge", frames.same.bridge, "undefined");
    expect("same-origin frame handler", frames.same.handler, "undefined");
  }

  // A book section as the reader shows it: a blob: document in a frame that
  // keeps scripts allowed (so the page's listeners fire inside it) and relies
  // on the page policy it inherits to stop every script the book carries.
  const book = await bookFrameReport();
  expect("book frame scripts", book.hits, "[]");
  expect("book frame listeners", book.fired, 2);
  expect("book frame selection", book.selected, 5);
  expect("app page in a sub-frame", await appPageFramed(), "refused");
  expect("app script in a book frame", await appScriptInFrame("book"), "refused");
  expect("app script in a same-origin frame", await appScriptInFrame("same"), "refused");

  // Leaving the app's origin is refused: the page stays and keeps running.
  const before = location.href;
  location.href = "https://example.invalid/";
  await new Promise((r) => setTimeout(r, 400));
  location.href = z.assetUrl(books + "/b1/cover.txt");
  await new Promise((r) => setTimeout(r, 400));
  window.open("https://example.invalid/", "_blank");
  await new Promise((r) => setTimeout(r, 200));
  expect("still on the app", location.href, before);
}

run()
  .catch((e) => failures.push("probe threw: " + e))
  .finally(() => {
    console.log("probe results " + JSON.stringify(seen));
    document.title = failures.length ? "done fail " + failures.join(" | ") : "done pass";
  });

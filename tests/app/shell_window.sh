#!/usr/bin/env bash
# Window tests of the desktop shell under a virtual X server.
#   shell_window.sh <zinth> <zinth_shell_probe> <probe data home> <zinth_invoke>
# 1. zinth starts on a fresh data folder, creates its folders and database,
#    shows its page (the built-in page shows the greeting from the back end)
#    and writes a screenshot.
# 2. The probe build of the shell runs its probe page: bridge calls and
#    refusals, sub-frames, asset scope, navigation.
# 3. A regular file where the library folder belongs ends start-up with 101.
# 4. The reader, started straight on its route: an EPUB shows its first page
#    of several; a longer book's in-book search finds its last section once
#    its index is built (uploaded in several parts); a book's scripts are
#    refused by the shell's policy and leave no mark on the page or the
#    stored settings; pages that hide their head
#    from a text search (none, one in a comment, an SVG page) load nothing
#    from outside the book (a loopback listener counts connections) and run
#    none of the app's own scripts. A region of the view captured from the
#    assistant panel (the HTML-to-canvas library in the window's engine) gives
#    an image, for the hostile book without running its scripts and for a
#    book that reaches outside without a connection leaving the window.
# 5. The reader assistant streams an answer from an OpenAI-compatible
#    endpoint; 6. also from one that leaves its streams open after the finish;
#    on the dark reading theme its answer and engine chooser take the panel's
#    colours.
# 7. A library of every format is imported and indexed through the window
#    among thousands of other bridge calls; the window stays up a minute.
# 7. Reading: page turns through calibre-style books show no empty page;
#    another book's reader address opens that book; a PDF whose page
#    inflates to 1 GiB opens within bounded memory, that page marked.
set -uo pipefail
ZINTH="$1"
PROBE="$2"
PROBE_HOME="$3"
INVOKE="${4:-}"
# The probe's data home is emptied below: take only the folder the build
# names for it, so a mistyped argument never removes anything else.
usage="usage: shell_window.sh <zinth> <zinth_shell_probe> <.../probe-data> [zinth_invoke]"
[ -x "$ZINTH" ] && [ -x "$PROBE" ] || { echo "$usage" >&2; exit 2; }
case "$PROBE_HOME" in
  */probe-data) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
OUT="${ZINTH_TEST_OUT:-$(mktemp -d)}"
mkdir -p "$OUT"
fail=0
check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
# A window not shown within this many seconds is taken as hung (the shell's
# test hook reports it and exits 4); a slow machine only makes runs slower.
WINDOW_LIMIT="${ZINTH_TEST_WINDOW_LIMIT:-300}"
export ZINTH_TEST_TIMEOUT_SECONDS="$WINDOW_LIMIT"
run_window() {  # run_window <log> <command...>: under Xvfb, killed only when the hook itself hangs
  local log="$1"; shift
  timeout $((WINDOW_LIMIT + 60)) xvfb-run -a -s "-screen 0 1280x800x24" "$@" >"$log" 2>&1
}
wait_for_output() {  # wait_for_output <file> <pid>: until the file has content or the process has ended
  local waited=0
  while [[ ! -s "$1" ]] && kill -0 "$2" 2>/dev/null && ((waited < WINDOW_LIMIT * 10)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  [[ -s "$1" ]]
}
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1

# 1. zinth itself.
DATA="$(mktemp -d)"
shot="$OUT/zinth.png"
rm -f "$shot"
ready=()
if grep -q "The desktop bridge is not available." "$ZINTH"; then
  ready=(ZINTH_TEST_READY_TITLE="Hello, zinth! You've been greeted from C++!")
fi
start=$(date +%s%N)
run_window "$OUT/zinth.log" env XDG_DATA_HOME="$DATA" ZINTH_TEST_SCREENSHOT="$shot" "${ready[@]}" "$ZINTH"
code=$?
end=$(date +%s%N)
cat "$OUT/zinth.log" | grep "^zinth-test:" || true
check "zinth exits 0 after its screenshot (exit $code)" test "$code" -eq 0
check "screenshot written" test -s "$shot"
check "PNG header" bash -c "head -c 8 '$shot' | od -An -tx1 | grep -q '89 50 4e 47'"
check "window is 976x680" grep -q "^zinth-test: window 976x680" "$OUT/zinth.log"
# The view paints the shell's background before the page has drawn anything.
check "view background is the shell's" grep -q "^zinth-test: background faf9f7ff" "$OUT/zinth.log"
for d in library library/books library/vectors; do
  check "folder $d created" test -d "$DATA/com.orvel.tolvan/$d"
done
check "database created" test -s "$DATA/com.orvel.tolvan/library/tolvan.sqlite3"
echo "zinth: process start to exit $(( (end - start) / 1000000 )) ms (includes Xvfb start)"
rm -rf "$DATA"

# 2. The probe pages.
rm -rf "$PROBE_HOME"
books="$PROBE_HOME/com.orvel.tolvan/library/books"
mkdir -p "$books/b1"
echo cover >"$books/b1/cover.txt"
echo secret >"$PROBE_HOME/com.orvel.tolvan/library/secret.txt"
echo outside >"$PROBE_HOME/outside.txt"
ln -s ../../secret.txt "$books/b1/escape.txt"
run_window "$OUT/probe.log" env XDG_DATA_HOME="$PROBE_HOME" ZINTH_TEST_SCREENSHOT="$OUT/probe.png" \
  ZINTH_TEST_READY_TITLE="done " "$PROBE"
code=$?
grep -E "^zinth-test:|probe results" "$OUT/probe.log" || true
check "probe exits 0 (exit $code)" test "$code" -eq 0
check "probe page passes" grep -q "^zinth-test: title done pass" "$OUT/probe.log"

# 3. A file where the library folder belongs.
DATA="$(mktemp -d)"
mkdir -p "$DATA/com.orvel.tolvan"
echo x >"$DATA/com.orvel.tolvan/library"
run_window "$OUT/setup-failure.log" env XDG_DATA_HOME="$DATA" ZINTH_TEST_SCREENSHOT="$OUT/never.png" "$ZINTH"
code=$?
check "setup failure exits 101 (exit $code)" test "$code" -eq 101
check "setup failure message" grep -q "^Failed to setup app: error encountered during setup hook: " "$OUT/setup-failure.log"
rm -rf "$DATA"

# 4. The reader (needs the real front end, node for the fixture books and zinth_invoke).
if [[ ${#ready[@]} -eq 0 && -x "$INVOKE" ]] && command -v node >/dev/null; then
  DATA="$(mktemp -d)"
  app="$DATA/com.orvel.tolvan"
  node --input-type=module -e "
    import fs from 'node:fs'
    import { readerEpub, hostileEpub } from '$SRC/ui/tests/browser/support/books.mjs'
    fs.writeFileSync('$DATA/reader.epub', readerEpub())
    fs.writeFileSync('$DATA/hostile.epub', hostileEpub())"
  "$INVOKE" --data-dir "$app" library_import_books "{\"paths\":[\"$DATA/reader.epub\",\"$DATA/hostile.epub\"]}" >"$OUT/reader-import.log" 2>&1
  book_id() {  # book_id <title>
    book_id_in "$app" "$1"
  }
  book_id_in() {  # book_id_in <app data folder> <title>
    "$INVOKE" --data-dir "$1" library_list_books '{}' | head -n 1 |
      node -e "let s='';process.stdin.on('data',d=>s+=d).on('end',()=>{const b=JSON.parse(s).find(x=>x.title===process.argv[1]);console.log(b?b.id:'')})" "$2"
  }
  # The badge appears before the first section is laid out, and under load
  # its first text can be that of an empty layout: wait until it names the
  # first page, then read it.
  first_page_wait='[{"call":"const b = document.querySelector(\"[data-testid=reader-page-badge]\"); return !!b && /^1 \\/ /.test(b.textContent.trim())"}]'
  open_book() {  # open_book <name> <book id>: the reader on that book, shown once its page badge is
    run_window "$OUT/$1.log" env XDG_DATA_HOME="$DATA" XDG_CACHE_HOME="$DATA/cache" ZINTH_TEST_SCREENSHOT="$OUT/$1.png" \
      ZINTH_TEST_REPORT="${ZINTH_TEST_REPORT:-}" ZINTH_TEST_ACTIONS="$first_page_wait" \
      ZINTH_TEST_START_ROUTE="/reader/$2" ZINTH_TEST_READY_SELECTOR='[data-testid="reader-page-badge"]' "$ZINTH"
  }
  open_book reader-epub "$(book_id 'Reader Test Book')"
  code=$?
  grep "^zinth-test:" "$OUT/reader-epub.log" || true
  check "reader exits 0 after its screenshot (exit $code)" test "$code" -eq 0
  check "reader shows page 1 of several" grep -Eq "^zinth-test: ready-text 1 / ([2-9]|[1-9][0-9]+)$" "$OUT/reader-epub.log"
  check "reader screenshot written" test -s "$OUT/reader-epub.png"
  # The in-book search of a book whose index goes up in several parts: the
  # last section is found once the index is built through the window's bridge.
  node --input-type=module -e "
    import fs from 'node:fs'
    import { sectionedEpub } from '$SRC/ui/tests/browser/support/books.mjs'
    fs.writeFileSync('$DATA/long.epub', sectionedEpub({ id: 'urn:uuid:5e1f0a2c-7d3b-4c8e-9f61-2a4b6c8d0e13', title: 'Long Sectioned Book', sections: 40, paragraphs: 40 }))"
  "$INVOKE" --data-dir "$app" library_import_books "{\"paths\":[\"$DATA/long.epub\"]}" >>"$OUT/reader-import.log" 2>&1
  long_id="$(book_id 'Long Sectioned Book')"
  search_actions='[{"wait":"[data-testid=\"reader-page-badge\"]"},{"click":"[data-testid=\"reader-search-button\"]"},{"fill":"[data-testid=\"book-search-input\"]","text":"Section 40"}]'
  run_window "$OUT/reader-index.log" env XDG_DATA_HOME="$DATA" XDG_CACHE_HOME="$DATA/cache" ZINTH_TEST_SCREENSHOT="$OUT/reader-index.png" \
    ZINTH_TEST_ACTIONS="$search_actions" ZINTH_TEST_START_ROUTE="/reader/$long_id" \
    ZINTH_TEST_READY_SELECTOR='[data-testid="book-search-hit"]' "$ZINTH"
  code=$?
  grep "^zinth-test:" "$OUT/reader-index.log" || true
  check "indexed book searched in the window (exit $code)" grep -q "^zinth-test: ready-text .*Section 40" "$OUT/reader-index.log"
  indexed="$("$INVOKE" --data-dir "$app" search_get_index_state "{\"args\":{\"bookId\":\"$long_id\"}}" | head -n 1)"
  check "its index holds the whole book ($indexed)" node -e "process.exit(JSON.parse(process.argv[1])?.chunks >= 40 ? 0 : 1)" "$indexed"
  # Other books of the library may still be indexing in the background when
  # the window quits; this book's own upload must be gone.
  check "no staged upload left behind" test -z "$(ls -A "$app/library/search_stage" 2>/dev/null | grep "^$long_id[.]")"
  open_book reader-hostile "$(book_id 'Hostile Book')"
  code=$?
  grep -E "^zinth-test:|Refused" "$OUT/reader-hostile.log" || true
  check "hostile book shown (exit $code)" grep -q "^zinth-test: ready-text 1 / 1$" "$OUT/reader-hostile.log"
  check "hostile book's inline script refused" grep -q "Refused to execute a script because" "$OUT/reader-hostile.log"
  check "hostile book's event handler refused" grep -q "Refused to execute a script for an inline event handler" "$OUT/reader-hostile.log"
  check "page title untouched" grep -q "^zinth-test: title zinth$" "$OUT/reader-hostile.log"
  for key in hostile.mark tolvan.hostile.mark; do
    check "no $key stored" test "$("$INVOKE" --data-dir "$app" app_kv_get "{\"key\":\"$key\"}" | head -n 1)" = null
  done

  # The listener: one line per accepted connection.
  : >"$OUT/beacon.log"
  python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    with open(sys.argv[1], "a") as f:
        f.write("connection\n")
    c.close()
' "$OUT/beacon.log" >"$OUT/beacon.port" &
  beacon_pid=$!
  check "the listener is up" wait_for_output "$OUT/beacon.port" "$beacon_pid"
  entry="$(grep -o 'src="[^"]*\.js"' "$SRC/ui/dist/index.html" | head -n 1 | sed -E 's/^src="(\.?\/)?//; s/"$//')"
  node --input-type=module -e "
    import fs from 'node:fs'
    import { outsideReachEpubs } from '$SRC/ui/tests/browser/support/books.mjs'
    const books = outsideReachEpubs({ beacon: 'http://127.0.0.1:$(cat "$OUT/beacon.port")', appScript: 'zinth://app/$entry' })
    books.forEach(({ data }, i) => fs.writeFileSync('$DATA/outside-' + i + '.epub', data))"
  "$INVOKE" --data-dir "$app" library_import_books \
    "{\"paths\":[\"$DATA/outside-0.epub\",\"$DATA/outside-1.epub\",\"$DATA/outside-2.epub\"]}" >>"$OUT/reader-import.log" 2>&1
  # The pages the reader's engine loaded, and what is inside their bait (the app would mount there).
  report='(() => { const docs = [...document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("reader").getEngine().loadedDocByIndex.values()];
    const count = (sel) => docs.reduce((n, d) => n + d.querySelectorAll(sel).length, 0);
    return `pages ${docs.length}\nbait ${count("[data-book-bait]")}\ninside the bait ${count("[data-book-bait] *")}` })()'
  i=0
  for title in 'Headless Book' 'Commented Head Book' 'SVG Page Book'; do
    name="reader-outside-$i"
    i=$((i + 1))
    ZINTH_TEST_REPORT="$report" open_book "$name" "$(book_id "$title")"
    grep "^zinth-test:" "$OUT/$name.log" || true
    check "$title shown" grep -q "^zinth-test: ready-text 1 / 1$" "$OUT/$name.log"
    check "$title: its page is loaded with the bait" grep -q "^zinth-test: report bait 1$" "$OUT/$name.log"
    check "$title: no app script ran in its page" grep -q "^zinth-test: report inside the bait 0$" "$OUT/$name.log"
  done
  # Region capture on the Codex engine (which takes images): the panel's capture button, a drag over the page.
  "$INVOKE" --data-dir "$app" app_kv_set '{"key":"tolvan.settings.app","value":{"assistantEngine":"codex"}}' >/dev/null
  capture_actions='[{"wait":"[data-testid=\"reader-page-badge\"]"},{"click":"[data-testid=\"reader-toggle-right\"]"},{"click":"[data-testid=\"reader-assistant-image-capture\"]"},{"drag":"[data-testid=\"reader-capture-layer\"]","from":[20,20],"to":[520,320]}]'
  capture_report='(() => { const c = document.querySelector("[data-testid=reader-assistant] footer [data-testid=assistant-image]");
    const img = c && c.querySelector("img"); let painted = "unknown";
    if (img && img.complete && img.naturalWidth) { const k = document.createElement("canvas"); k.width = img.naturalWidth; k.height = img.naturalHeight;
      const x = k.getContext("2d"); x.drawImage(img, 0, 0); const d = x.getImageData(0, 0, k.width, k.height).data; let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; painted = n > 50 ? "yes" : "no"; }
    const docs = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("reader").getEngine().shownDocuments();
    return `kind ${c ? c.dataset.kind : "none"}\nsize ${c ? c.dataset.size : ""}\npainted ${painted}\nhostile ${window.__HOSTILE_RAN || "none"}\nclones left ${docs.reduce((n, d) => n + d.querySelectorAll(".html2canvas-container").length, 0)}` })()'
  for title in 'Hostile Book' 'Headless Book'; do
    name="capture-${title%% *}"
    run_window "$OUT/$name.log" env XDG_DATA_HOME="$DATA" XDG_CACHE_HOME="$DATA/cache" ZINTH_TEST_SCREENSHOT="$OUT/$name.png" \
      ZINTH_TEST_REPORT="$capture_report" ZINTH_TEST_ACTIONS="$capture_actions" \
      ZINTH_TEST_START_ROUTE="/reader/$(book_id "$title")" \
      ZINTH_TEST_READY_SELECTOR='[data-testid="reader-assistant"] footer [data-testid="assistant-image"]' "$ZINTH"
    code=$?
    grep "^zinth-test:" "$OUT/$name.log" || true
    check "$title: capture window exits 0 (exit $code)" test "$code" -eq 0
    check "$title: the captured region is attached as an image of the view" grep -q "^zinth-test: report kind reader_view$" "$OUT/$name.log"
    check "$title: the image has a size" grep -Eq "^zinth-test: report size [1-9][0-9]*x[1-9][0-9]*$" "$OUT/$name.log"
    check "$title: the image shows the page's text" grep -q "^zinth-test: report painted yes$" "$OUT/$name.log"
    check "$title: no book script ran during the capture" grep -q "^zinth-test: report hostile none$" "$OUT/$name.log"
    check "$title: the capture's copy of the page is gone" grep -q "^zinth-test: report clones left 0$" "$OUT/$name.log"
  done
  for key in hostile.mark tolvan.hostile.mark; do
    check "no $key stored after the capture" test "$("$INVOKE" --data-dir "$app" app_kv_get "{\"key\":\"$key\"}" | head -n 1)" = null
  done
  kill "$beacon_pid" 2>/dev/null
  wait "$beacon_pid" 2>/dev/null
  check "no connection reached the listener ($(wc -l <"$OUT/beacon.log"))" test ! -s "$OUT/beacon.log"
  rm -rf "$DATA"

  # 5. The reader assistant streams an answer from an OpenAI-compatible endpoint
  #    (the stand-in's scripted chat) in the window's own page engine.
  actions='[{"click":"[data-testid=\"reader-toggle-right\"]"},{"fill":"[data-testid=\"reader-assistant-input\"]","text":"What happens here?"},{"click":"[data-testid=\"reader-assistant-send\"]"}]'
  ask_in_window() {  # ask_in_window <name> <stand-in program and arguments...>: a fresh data folder, one question, the answer shown
    local name="$1"; shift
    DATA="$(mktemp -d)"
    app="$DATA/com.orvel.tolvan"
    node --input-type=module -e "
      import fs from 'node:fs'
      import { readerEpub } from '$SRC/ui/tests/browser/support/books.mjs'
      fs.writeFileSync('$DATA/reader.epub', readerEpub())"
    "$INVOKE" --data-dir "$app" library_import_books "{\"paths\":[\"$DATA/reader.epub\"]}" >"$OUT/$name-import.log" 2>&1
    node "$@" >"$DATA/standin.out" 2>&1 &
    local standin=$!
    check "$name: the stand-in endpoint is up" wait_for_output "$DATA/standin.out" "$standin"
    local chat_base vector_base
    chat_base="$(sed -n 1p "$DATA/standin.out")"
    vector_base="$(sed -n 2p "$DATA/standin.out")"
    "$INVOKE" --data-dir "$app" app_kv_set "{\"key\":\"tolvan.settings.app\",\"value\":{\"aiEndpoint\":{\"baseUrl\":\"$chat_base\",\"model\":\"own-model\"},\"vectorEndpoint\":{\"baseUrl\":\"$vector_base\",\"model\":\"baai/bge-m3\"}}}" >/dev/null
    # ask_theme: a reading theme to read in; ask_report: a report expression.
    [[ -n "${ask_theme:-}" ]] && "$INVOKE" --data-dir "$app" app_kv_set "{\"key\":\"tolvan.settings.readerPreferences\",\"value\":{\"v\":2,\"theme\":\"$ask_theme\"}}" >/dev/null
    run_window "$OUT/$name.log" env XDG_DATA_HOME="$DATA" XDG_CACHE_HOME="$DATA/cache" ZINTH_TEST_SCREENSHOT="$OUT/$name.png" \
      ZINTH_TEST_START_ROUTE="/reader/$(book_id_in "$app" 'Reader Test Book')" ZINTH_TEST_ACTIONS="$actions" ZINTH_TEST_REPORT="${ask_report:-}" \
      ZINTH_TEST_READY_SELECTOR='[data-testid="assistant-answer"]' "$ZINTH"
    local code=$?
    kill "$standin" 2>/dev/null
    wait "$standin" 2>/dev/null
    grep "^zinth-test:" "$OUT/$name.log" || true
    check "$name: window exits 0 (exit $code)" test "$code" -eq 0
    rm -rf "$DATA"
  }
  ask_in_window reader-assistant "$SRC/ui/tests/support/runChatStandIn.mjs" "Streamed into the window."
  check "assistant answer streamed into the window" grep -q "^zinth-test: ready-text Streamed into the window.$" "$OUT/reader-assistant.log"
  # 6. The same on a server that leaves each stream open after its finish
  #    chunk (keep-alive comments, no "[DONE]"): the window's engine ends each
  #    step once the stream goes quiet, and the answer is shown.
  ask_in_window reader-assistant-open "$SRC/ui/tests/support/runEndpointModes.mjs" open-after-finish
  check "answer of a stream left open shown in the window" grep -q "^zinth-test: ready-text Answer from open-after-finish.$" "$OUT/reader-assistant-open.log"
  # On the dark reading theme the answer and the engine chooser take the panel's colours.
  contrast_report='(() => { const parts = (c) => (c.match(/[\d.]+/g) || []).map(Number);
    const over = (c, base) => { const [r, g, b, a = 1] = parts(c), under = parts(base); return `rgb(${[r, g, b].map((v, i) => v * a + under[i] * (1 - a)).join(",")})` };
    const rgb = (c) => parts(c).slice(0, 3);
    const lum = (c) => { const [r, g, b] = rgb(c).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4 }); return 0.2126 * r + 0.7152 * g + 0.0722 * b };
    const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05) };
    const panel = getComputedStyle(document.querySelector("[data-testid=reader-assistant]")).backgroundColor;
    const answer = getComputedStyle(document.querySelector("[data-testid=assistant-answer] .assistant-markdown")).color;
    const chooser = document.querySelector("[data-testid=reader-assistant-engine] .n-base-selection-label");
    return `answer contrast ${ratio(answer, panel) >= 4.5 ? "ok" : "low"} (${answer} on ${panel})\nchooser ${chooser && lum(over(getComputedStyle(chooser).backgroundColor, panel)) < 0.2 ? "dark" : "light"}` })()'
  ask_theme=quiet ask_report="$contrast_report" ask_in_window reader-assistant-quiet "$SRC/ui/tests/support/runChatStandIn.mjs" "Streamed into the window."
  grep "^zinth-test: report" "$OUT/reader-assistant-quiet.log" || true
  check "dark theme: the answer reads on the panel" grep -q "^zinth-test: report answer contrast ok" "$OUT/reader-assistant-quiet.log"
  check "dark theme: the engine chooser is dark" grep -q "^zinth-test: report chooser dark$" "$OUT/reader-assistant-quiet.log"

  # 7. A library of every format imported and indexed through the window,
  #    among a few thousand other bridge calls, then the window stays up a
  #    minute: the web engine releases its idle script contexts meanwhile.
  DATA="$(mktemp -d)"
  app="$DATA/com.orvel.tolvan"
  mkdir -p "$DATA/books"
  cp "$SRC"/tests/fixtures/kindle/{book.epub,book.mobi,book.azw3} "$DATA/books/"
  python3 "$SRC/tests/fixtures/make_fixtures.py" --window "$DATA/books"
  node --input-type=module -e "
    import fs from 'node:fs'
    import { readerEpub, sectionedEpub } from '$SRC/ui/tests/browser/support/books.mjs'
    fs.writeFileSync('$DATA/books/reader.epub', readerEpub())
    fs.writeFileSync('$DATA/books/long.epub', sectionedEpub({ id: 'urn:uuid:9a7c1e52-3b4d-4f60-8e21-7c5a9b3d1f04', title: 'Long Sectioned Book', sections: 30, paragraphs: 20 }))"
  library=(book.epub book.mobi book.azw3 calibre-style.epub calibre-style-2.epub text.pdf reader.epub long.epub)
  paths="$(printf '%s\n' "${library[@]}" | sed "s|^|$DATA/books/|" | node -e "let s='';process.stdin.on('data',d=>s+=d).on('end',()=>console.log(JSON.stringify(s.trim().split('\n'))))")"
  import_call="const library = document.querySelector('#app').__vue_app__.config.globalProperties.\$pinia._s.get('library');
    const calls = Array.from({ length: 3000 }, (_, i) => window.__ZINTH__.invoke(i % 2 ? 'app_kv_get' : 'library_list_books', i % 2 ? { key: 'stress.' + i } : {}));
    const results = await Promise.allSettled([library.importBooksFromPaths($paths), ...calls]);
    console.log('bridge stress: ' + results.filter((r) => r.status === 'fulfilled').length + ' of ' + results.length + ' answered');
    return true"
  indexed_call="const z = window.__ZINTH__; const books = await z.invoke('library_list_books', {}); let indexed = 0;
    for (const b of books) if ((await z.invoke('search_get_index_state', { args: { bookId: b.id } }))?.chunks > 0) indexed++;
    return books.length === ${#library[@]} && indexed === books.length"
  actions="$(node -e 'console.log(JSON.stringify([{ wait: "[data-testid=\"import-button\"]" }, { call: process.argv[1] }, { call: process.argv[2] }, { pause: 60 }]))' "$import_call" "$indexed_call")"
  run_window "$OUT/library-stress.log" env XDG_DATA_HOME="$DATA" XDG_CACHE_HOME="$DATA/cache" ZINTH_TEST_SCREENSHOT="$OUT/library-stress.png" \
    ZINTH_TEST_ACTIONS="$actions" ZINTH_TEST_READY_SELECTOR='[data-testid="book-grid"]' "$ZINTH"
  code=$?
  grep -E "^zinth-test:|bridge stress|runtime error|ERROR: AddressSanitizer" "$OUT/library-stress.log" || true
  check "library window stays up a minute after importing and indexing (exit $code)" test "$code" -eq 0
  check "every book indexed before the minute" grep -q "^zinth-test: action 4 done$" "$OUT/library-stress.log"
  rm -rf "$DATA"

  # 7. Reading in the window's own page engine: every page turn through a
  #    book whose style sheet starts each chapter on a new page (as calibre
  #    writes them) shows text.
  DATA="$(mktemp -d)"
  app="$DATA/com.orvel.tolvan"
  python3 "$SRC/tests/fixtures/make_fixtures.py" --window "$DATA"
  "$INVOKE" --data-dir "$app" library_import_books "{\"paths\":[\"$DATA/calibre-style.epub\",\"$DATA/calibre-style-2.epub\"]}" >"$OUT/reading-import.log" 2>&1
  # Turns pages to the end of the book; each turn's visible range must hold text.
  turns_call="const reader = document.querySelector('#app').__vue_app__.config.globalProperties.\$pinia._s.get('reader');
    const view = reader.getEngine().view; const blank = []; let turns = 0;
    while (!view.renderer.atEnd && turns < 200) {
      await reader.goRight(); turns++;
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const shown = view.lastLocation;
      if (!(shown?.range?.toString().trim())) blank.push(turns + ' (section ' + shown?.section?.current + ')');
    }
    console.log('page turns: ' + turns + '; blank after: ' + (blank.join(', ') || 'none'));
    return true"
  turns_actions="$(node -e 'console.log(JSON.stringify([{ wait: "[data-testid=\"reader-page-badge\"]" }, { call: process.argv[1] }]))' "$turns_call")"
  for title in 'Calibre Style Book' 'Second Calibre Style Book'; do
    name="page-turns-${title%% *}"
    run_window "$OUT/$name.log" env XDG_DATA_HOME="$DATA" XDG_CACHE_HOME="$DATA/cache" ZINTH_TEST_SCREENSHOT="$OUT/$name.png" \
      ZINTH_TEST_ACTIONS="$turns_actions" ZINTH_TEST_START_ROUTE="/reader/$(book_id "$title")" \
      ZINTH_TEST_READY_SELECTOR='[data-testid="reader-page-badge"]' "$ZINTH"
    grep -E "^zinth-test:|page turns:" "$OUT/$name.log" || true
    check "$title: pages turned to the end" grep -Eq "page turns: [1-9][0-9]*;" "$OUT/$name.log"
    check "$title: no page turn shows an empty page" grep -q "blank after: none$" "$OUT/$name.log"
  done
  # From one book's reader address straight to another's: the other book opens.
  second="$(book_id 'Second Calibre Style Book')"
  switch_call="const reader = document.querySelector('#app').__vue_app__.config.globalProperties.\$pinia._s.get('reader');
    if (reader.bookId !== '$second') { if (!location.hash.endsWith('$second')) location.hash = '#/reader/$second'; return false }
    return reader.status === 'ready' && JSON.stringify(reader.getEngine().view?.book?.metadata?.title ?? '').includes('Second Calibre Style Book')"
  switch_actions="$(node -e 'console.log(JSON.stringify([{ wait: "[data-testid=\"reader-page-badge\"]" }, { call: process.argv[1] }]))' "$switch_call")"
  run_window "$OUT/reader-switch.log" env XDG_DATA_HOME="$DATA" XDG_CACHE_HOME="$DATA/cache" ZINTH_TEST_SCREENSHOT="$OUT/reader-switch.png" \
    ZINTH_TEST_ACTIONS="$switch_actions" ZINTH_TEST_START_ROUTE="/reader/$(book_id 'Calibre Style Book')" \
    ZINTH_TEST_READY_SELECTOR='[data-testid="reader-title"]' "$ZINTH"
  grep "^zinth-test:" "$OUT/reader-switch.log" || true
  check "another book's address opens that book" grep -q "^zinth-test: ready-text Second Calibre Style Book$" "$OUT/reader-switch.log"

  # A PDF whose second page's content stream inflates to 1 GiB: that page
  # says it cannot be shown, the third page reads as usual, and the page
  # process stays under 1 GiB (the window is stopped if it passes 1.5 GiB).
  "$INVOKE" --data-dir "$app" library_import_books "{\"paths\":[\"$DATA/bomb.pdf\"]}" >>"$OUT/reading-import.log" 2>&1
  bomb_page_call="const reader = document.querySelector('#app').__vue_app__.config.globalProperties.\$pinia._s.get('reader');
    await reader.goTo({ v: 1, format: 'pdf', payload: { page: PAGE } }); return true"
  bomb_actions="$(node -e 'const [call] = process.argv.slice(1); console.log(JSON.stringify([
    { wait: "[data-testid=\"reader-page-badge\"]" }, { call: call.replace("PAGE", "2") },
    { wait: "[data-page-number=\"2\"] [data-testid=\"pdf-page-not-drawable\"]" }, { call: call.replace("PAGE", "3") }]))' "$bomb_page_call")"
  bomb_report='[...document.querySelectorAll(".page[data-page-number]")].map((p) => `page ${p.dataset.pageNumber}: ${p.querySelector("[data-testid=pdf-page-not-drawable]") ? "not drawable" : (p.querySelector(".textLayer")?.textContent.trim() || "no text")}`).join("\n")'
  run_window "$OUT/reader-bomb.log" env XDG_DATA_HOME="$DATA" XDG_CACHE_HOME="$DATA/cache" ZINTH_TEST_SCREENSHOT="$OUT/reader-bomb.png" \
    ZINTH_TEST_ACTIONS="$bomb_actions" ZINTH_TEST_REPORT="$bomb_report" ZINTH_TEST_START_ROUTE="/reader/$(book_id 'Inflating PDF')" \
    ZINTH_TEST_READY_SELECTOR='[data-page-number="3"] .textLayer span' "$ZINTH" &
  window=$!
  peak_kib=0
  while kill -0 "$window" 2>/dev/null; do
    for pid in $(pgrep -f /WebKitWebProcess); do
      tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "XDG_DATA_HOME=$DATA" || continue
      kib="$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)"
      ((${kib:-0} > peak_kib)) && peak_kib="$kib"
    done
    if ((peak_kib > 1536 * 1024)); then  # past any bound: stop this window's processes
      for pid in $(pgrep -f /WebKitWebProcess) $(pgrep -x "$(basename "$ZINTH")"); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "XDG_DATA_HOME=$DATA" && kill "$pid" 2>/dev/null
      done
    fi
    sleep 0.2
  done
  wait "$window"
  code=$?
  grep -E "^zinth-test:" "$OUT/reader-bomb.log" || true
  echo "inflating PDF: page process peak $((peak_kib / 1024)) MiB"
  check "inflating PDF: the window exits 0 (exit $code)" test "$code" -eq 0
  check "inflating PDF: its second page says it cannot be shown" grep -q "^zinth-test: report page 2: not drawable$" "$OUT/reader-bomb.log"
  check "inflating PDF: its third page reads" grep -q "^zinth-test: report page 3: After the bomb" "$OUT/reader-bomb.log"
  check "inflating PDF: the page process stays under 1 GiB" test "$peak_kib" -gt 0 -a "$peak_kib" -lt $((1024 * 1024))
  rm -rf "$DATA"
else
  echo "skip: reader window runs (needs the built front end, node and zinth_invoke)"
fi

exit $fail

// A sub-frame trying every way to reach the shell.
(async () => {
  const report = {
    bridge: typeof window.__ZINTH__,
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zinth),
  };
  try {
    const parentBridge = window.parent.__ZINTH__;
    report.parent = parentBridge ? "reachable" : "absent";
  } catch (e) {
    report.parent = "blocked";
  }
  try {
    window.parent.document.dispatchEvent(
      new CustomEvent("zinth-bridge-request", { detail: '1\n{"kind":"invoke","cmd":"greet","args":"{\\"name\\":\\"x\\"}"}' }));
    report.parentDocument = "reachable";
  } catch (e) {
    report.parentDocument = "blocked";
  }
  window.parent.postMessage({ probeFrame: true, sandboxed: window.origin === "null", report }, "*");
})();

// Built-in page used until the front end is built: asks the back end for a
// greeting through the bridge and shows the answer.
const answer = document.getElementById("answer");
const bridge = window.__ZINTH__;
if (!bridge) {
  answer.textContent = "The desktop bridge is not available.";
} else {
  bridge
    .invoke("greet", { name: "zinth" })
    .then((text) => {
      answer.textContent = text;
      document.title = "zinth: " + text;
    })
    .catch((err) => {
      answer.textContent = "Error: " + err;
      document.title = "zinth: error";
    });
}

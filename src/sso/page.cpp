/*
 * Builds the sign-in result page and the HTTP response around a body. `result_page` picks one set
 * of literals by its flag and joins them with inline style and script, so the page needs no
 * further request. `http_response` takes a finished body, measures it and puts the headers in
 * front. Both depend on their arguments alone and share no state.
 */
#include "sso/loopback.hpp"

namespace sso {

// The inserted parts are fixed literals, so none is HTML-escaped; text from elsewhere would need
// escaping first.
std::string result_page(bool success) {
  const char* title = success ? "Login complete" : "Login failed";
  // Becomes a second CSS class and has to match the `.dot.success` or `.dot.error` rule below;
  // otherwise the dot keeps its base blue.
  const char* dot = success ? "success" : "error";
  const char* first = success ? "You can return to Zinth Reader. This window will close in"
                              : "We could not complete the sign-in. You can close this window or try again.";
  const char* second = success ? "If the window does not close, please close it manually."
                               : "If this keeps happening, return to the app and retry login.";
  const char* button = success ? "Continue" : "Close";
  std::string page;
  page += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>";
  page += title;
  page += "</title>\n<style>\n";
  page +=
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#f4efe6;font-family:system-ui,-apple-system,'Segoe UI',sans-serif;color:#2a2622}\n"
      ".card{max-width:560px;width:calc(100% - 48px);padding:36px 40px;border-radius:28px;background:#fffaf2;"
      "box-shadow:0 18px 48px rgba(60,40,20,.12)}\n"
      ".dot{width:14px;height:14px;border-radius:50%;background:#2b6fff;box-shadow:0 0 0 6px rgba(43,111,255,.18)}\n"
      ".dot.success{background:#1e9c5f;box-shadow:0 0 0 6px rgba(30,156,95,.18)}\n"
      ".dot.error{background:#d24b4b;box-shadow:0 0 0 6px rgba(210,75,75,.18)}\n"
      "h1{font-size:26px;margin:20px 0 12px}\n"
      "p{font-size:14px;line-height:1.6;color:#6b635a;margin:0 0 8px}\n"
      ".row{display:flex;align-items:center;justify-content:space-between;margin-top:24px}\n"
      "button{border:0;border-radius:999px;padding:10px 22px;font-size:14px;background:#2a2622;color:#fff;"
      "cursor:pointer}\n"
      ".brand{font-size:11px;text-transform:uppercase;letter-spacing:.24em;color:#9a9086}\n";
  page += "</style>\n</head>\n<body>\n<main class=\"card\">\n";
  page += "<div class=\"dot ";
  page += dot;
  page += "\"></div>\n<h1>";
  page += title;
  page += "</h1>\n<p>";
  page += first;
  page += " <span id=\"count\">5</span>s.</p>\n<p>";
  page += second;
  page += "</p>\n<div class=\"row\"><span class=\"brand\">Zinth Reader</span>";
  page += "<button id=\"closeBtn\" type=\"button\">";
  page += button;
  page += "</button></div>\n</main>\n<script>\n";
  // `n` starts at the 5 already printed in the "count" span, so the two change together. The text
  // runs 4, 3, 2, 1, 0, and at 0 the timer stops before the close is tried. Browsers may refuse to
  // close a window that no script opened.
  page +=
      "(function(){var n=5;var el=document.getElementById('count');"
      "function shut(){try{window.close();}catch(e){}}"
      "var t=setInterval(function(){n-=1;if(el)el.textContent=String(n);"
      "if(n<=0){clearInterval(t);shut();}},1000);"
      "document.getElementById('closeBtn').addEventListener('click',shut);})();\n";
  page += "</script>\n</body>\n</html>\n";
  return page;
}

std::string http_response(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status);
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // The length is in bytes, not characters: a body of "é" in UTF-8 counts 2.
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

}  // namespace sso

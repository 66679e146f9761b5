// The terminal page's script: xterm.js on the host's WebSocket (/ws). Binary messages carry the
// keys one way and the terminal's bytes the other; a text message "resize COLUMNS ROWS" tells
// the host the window's size.
"use strict";

(function () {
  const MIN_COLUMNS = 80;
  const MIN_ROWS = 24;
  const host = window.location.hostname || "localhost";
  const body = document.body;
  document.getElementById("telnet-address").textContent =
    "telnet " + host + " " + body.dataset.telnetPort;
  document.getElementById("ssh-address").textContent =
    "ssh -p " + body.dataset.sshPort + " " + host;
  if (body.dataset.sshPort === "0") document.getElementById("ssh-way").hidden = true; // SSH off

  const status = document.getElementById("status");
  const term = new Terminal({
    cols: MIN_COLUMNS,
    rows: MIN_ROWS,
    cursorBlink: true,
    convertEol: false,
    fontFamily: "'DejaVu Sans Mono', 'Liberation Mono', monospace",
    fontSize: 16,
    scrollback: 1000,
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById("terminal"));
  window.zinnowTerminal = term; // for a test to read the screen

  const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(scheme + "//" + window.location.host + "/ws");
  socket.binaryType = "arraybuffer";
  const encoder = new TextEncoder();
  let open = false;

  // Fits the window, but never below 80×24: the terminal scrolls inside the page instead.
  function resize() {
    const wanted = fit.proposeDimensions();
    const columns = Math.max(MIN_COLUMNS, wanted && wanted.cols ? wanted.cols : MIN_COLUMNS);
    const rows = Math.max(MIN_ROWS, wanted && wanted.rows ? wanted.rows : MIN_ROWS);
    if (columns !== term.cols || rows !== term.rows) term.resize(columns, rows);
    if (open) socket.send("resize " + term.cols + " " + term.rows);
  }
  window.addEventListener("resize", resize);

  socket.addEventListener("open", function () {
    open = true;
    status.textContent = "Connected to " + window.location.host + ".";
    resize();
    term.focus();
  });
  socket.addEventListener("message", function (event) {
    if (typeof event.data === "string") term.write(event.data);
    else term.write(new Uint8Array(event.data));
  });
  socket.addEventListener("close", function () {
    open = false;
    status.textContent = "The connection has ended. Reload the page to call again.";
    status.classList.add("ended");
    term.write("\r\n\x1b[0m\x1b[1;31m*** Connection closed ***\x1b[0m\r\n");
  });

  // ENTER is CR, BS is DEL and Ctrl-C is ETX, as xterm.js sends them and the host expects.
  term.onData(function (data) {
    if (open) socket.send(encoder.encode(data));
  });
  term.onBinary(function (data) {
    if (!open) return;
    const bytes = new Uint8Array(data.length);
    for (let i = 0; i < data.length; ++i) bytes[i] = data.charCodeAt(i) & 0xff;
    socket.send(bytes);
  });
  resize();
})();

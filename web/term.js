// The door's terminal page: an 80-column terminal on the door's WebSocket.
// The door's bytes arrive as UTF-8 in binary frames; the caller's keys go as
// typed, UTF-8, Enter as CR, Backspace as BS, arrows as ANSI sequences.
"use strict";

(function () {
  const COLUMNS = 80, ROWS = 25, TALL_ROWS = 50;
  const status = document.getElementById("status");
  // The VGA text palette, so that the door's colours look as on its screen.
  const theme = {
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55", brightYellow: "#ffff55",
    brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff", brightWhite: "#ffffff",
  };

  function start() {
    const term = new Terminal({
      cols: COLUMNS, rows: ROWS, scrollback: 0, convertEol: false,
      fontFamily: '"Door Mono", monospace', fontSize: 16, lineHeight: 1,
      fontWeightBold: "normal", drawBoldTextInBrightColors: true,
      cursorBlink: true, theme: theme,
    });
    window.doorTerminal = term;  // for the page's tests
    term.open(document.getElementById("terminal"));

    // A door that addresses a row below the 25th has switched to 50 rows.
    const follow = (params) => {
      const row = params.length > 0 && typeof params[0] === "number" ? params[0] : 1;
      if (row > term.rows && row <= TALL_ROWS) term.resize(COLUMNS, TALL_ROWS);
      return false;  // the terminal still moves the cursor
    };
    term.parser.registerCsiHandler({ final: "H" }, follow);
    term.parser.registerCsiHandler({ final: "f" }, follow);

    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const socket = new WebSocket(scheme + "//" + location.host + "/line");
    socket.binaryType = "arraybuffer";
    const encoder = new TextEncoder();
    const send = (text) => {
      if (socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(text));
    };

    socket.onopen = () => {
      status.textContent = "Connected.";
      term.focus();
    };
    socket.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
      else term.write(event.data);
    };
    socket.onclose = () => {
      status.textContent = "The door closed the connection.";
      term.options.cursorBlink = false;
      window.doorClosed = true;
    };
    socket.onerror = () => { status.textContent = "The connection failed."; };

    // Backspace is BS to the door, not DEL.
    term.attachCustomKeyEventHandler((event) => {
      if (event.type === "keydown" && event.key === "Backspace" && !event.ctrlKey && !event.altKey) {
        send("\b");
        event.preventDefault();
        return false;
      }
      return true;
    });
    term.onData(send);
  }

  // The terminal measures its cells with the font, so the font comes first.
  document.fonts.load('16px "Door Mono"').then(start, start);
})();

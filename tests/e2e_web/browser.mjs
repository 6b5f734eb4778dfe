// Drives Debian's chromium, headless, for tests/e2e_web: opens the door's
// page and answers commands, one JSON object a line on standard input, with
// one JSON line each on standard output.
//
//   node browser.mjs URL
//   {"cmd":"screen"}                   -> {"rows":25,"cursor":[x,y],"cells":[[[ch,fg,bg,bold,blink],...],...]}
//   {"cmd":"wait","text":"More?","ms":20000}  -> {"found":true}   (the text on the terminal's screen)
//   {"cmd":"type","text":"abc"}  {"cmd":"press","key":"Enter"}  -> {"ok":true}
//   {"cmd":"screenshot","path":"x.png"}  {"cmd":"close"}  {"cmd":"quit"}
import { createInterface } from "node:readline";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const url = process.argv[2];
const profile = mkdtempSync(join(tmpdir(), "morvante-chromium-"));
const args = [
  "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--no-default-browser-check",
  `--user-data-dir=${profile}`, "--window-size=900,700",
];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");

const out = (object) => process.stdout.write(JSON.stringify(object) + "\n");
let browser;
const finish = async (code) => {
  try { if (browser) await browser.close(); } catch (e) { /* gone already */ }
  rmSync(profile, { recursive: true, force: true });
  process.exit(code);
};

try {
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args, headless: true,
    defaultViewport: { width: 900, height: 700 },
  });
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  page.on("requestfailed", (r) => problems.push("request failed: " + r.url()));
  await page.goto(url, { waitUntil: "load", timeout: 30000 });
  await page.waitForFunction(() => window.doorTerminal !== undefined, { timeout: 30000 });
  out({ ready: true });

  const screen = () => page.evaluate(() => {
    const t = window.doorTerminal, b = t.buffer.active, cells = [];
    for (let y = 0; y < t.rows; ++y) {
      const line = b.getLine(b.viewportY + y), row = [];
      for (let x = 0; x < t.cols; ++x) {
        const c = line.getCell(x);
        row.push([c.getChars() || " ", c.isFgDefault() ? -1 : c.getFgColor(), c.isBgDefault() ? -1 : c.getBgColor(),
                  c.isBold() ? 1 : 0, c.isBlink() ? 1 : 0]);
      }
      cells.push(row);
    }
    return { rows: t.rows, cursor: [b.cursorX, b.cursorY], cells, closed: window.doorClosed === true };
  });
  const text = async () => (await screen()).cells.map((r) => r.map((c) => c[0]).join("")).join("\n");

  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    const c = JSON.parse(line);
    try {
      if (c.cmd === "screen") out({ ...(await screen()), problems });
      else if (c.cmd === "wait") {
        const until = Date.now() + (c.ms || 20000);
        let found = false;
        while (!found && Date.now() < until) {
          found = (await text()).includes(c.text);
          if (!found) await new Promise((r) => setTimeout(r, 50));
        }
        out({ found });
      } else if (c.cmd === "type") { await page.keyboard.type(c.text); out({ ok: true }); }
      else if (c.cmd === "press") { await page.keyboard.press(c.key); out({ ok: true }); }
      else if (c.cmd === "screenshot") { await page.screenshot({ path: c.path }); out({ ok: true }); }
      else if (c.cmd === "close") { await page.close(); out({ ok: true }); }
      else if (c.cmd === "quit") { out({ ok: true }); break; }
      else out({ error: "unknown command " + c.cmd });
    } catch (e) {
      out({ error: String(e && e.message || e) });
    }
  }
  await finish(0);
} catch (e) {
  out({ error: String(e && e.message || e) });
  await finish(1);
}

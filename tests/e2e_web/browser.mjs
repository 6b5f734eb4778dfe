// Drives Debian's chromium, headless, for tests/e2e_web: opens the door's
// page and answers commands, one JSON object a line on standard input, each
// with one line on standard output ("ready" once the page is up; "ok",
// "found", "missing" or "error: why").
//
//   node browser.mjs URL
//   {"cmd":"screen"}  -> "screen ROWS CURSORX CURSORY open|closed PROBLEMS", then a line per row:
//                        its cells' characters, a tab, and per cell a letter each for the
//                        foreground and background (0-f palette, '.' default) and for bold
//                        and blink (0/1), in four tab-separated strings; then a line per problem
//   {"cmd":"wait","text":"More?","ms":20000}   the text on the terminal's screen
//   {"cmd":"type","text":"abc"}  {"cmd":"press","key":"Enter"}
//   {"cmd":"screenshot","path":"x.png"}  {"cmd":"close"} (the tab)  {"cmd":"quit"}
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

const out = (text) => process.stdout.write(text + "\n");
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
  out("ready");

  const screen = () => page.evaluate(() => {
    const t = window.doorTerminal, b = t.buffer.active, rows = [];
    const colour = (isDefault, n) => (isDefault || n > 15 ? "." : n.toString(16));
    for (let y = 0; y < t.rows; ++y) {
      const line = b.getLine(b.viewportY + y);
      let text = "", fg = "", bg = "", bold = "", blink = "";
      for (let x = 0; x < t.cols; ++x) {
        const c = line.getCell(x);
        text += c.getChars() || " ";
        fg += colour(c.isFgDefault(), c.getFgColor());
        bg += colour(c.isBgDefault(), c.getBgColor());
        bold += c.isBold() ? "1" : "0";
        blink += c.isBlink() ? "1" : "0";
      }
      rows.push([text, fg, bg, bold, blink].join("\t"));
    }
    return { rows, cursor: [b.cursorX, b.cursorY], closed: window.doorClosed === true };
  });
  const text = async () => (await screen()).rows.map((r) => r.split("\t")[0]).join("\n");

  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    const c = JSON.parse(line);
    try {
      if (c.cmd === "screen") {
        const s = await screen();
        out(`screen ${s.rows.length} ${s.cursor[0]} ${s.cursor[1]} ${s.closed ? "closed" : "open"} ${problems.length}`);
        for (const r of s.rows) out(r);
        for (const p of problems) out(p.replace(/\n/g, " "));
      } else if (c.cmd === "wait") {
        const until = Date.now() + (c.ms || 20000);
        let found = false;
        while (!found && Date.now() < until) {
          found = (await text()).includes(c.text);
          if (!found) await new Promise((r) => setTimeout(r, 50));
        }
        out(found ? "found" : "missing");
      } else if (c.cmd === "type") { await page.keyboard.type(c.text); out("ok"); }
      else if (c.cmd === "press") { await page.keyboard.press(c.key); out("ok"); }
      else if (c.cmd === "screenshot") { await page.screenshot({ path: c.path }); out("ok"); }
      else if (c.cmd === "close") { await page.close(); out("ok"); }
      else if (c.cmd === "quit") { out("ok"); break; }
      else out("error: unknown command " + c.cmd);
    } catch (e) {
      out("error: " + String(e && e.message || e).replace(/\n/g, " "));
    }
  }
  await finish(0);
} catch (e) {
  out("error: " + String(e && e.message || e).replace(/\n/g, " "));
  await finish(1);
}

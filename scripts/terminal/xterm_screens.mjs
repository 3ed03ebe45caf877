// The reference screens: feeds a recorded byte stream to @xterm/headless and prints, as JSON,
// the screen at each given byte offset (every cell's text, width, colours and renditions, and
// the cursor).
// Usage: node xterm_screens.mjs MODULE_DIR STREAM COLS ROWS OFFSET...
//   MODULE_DIR: a node_modules folder that holds @xterm/headless
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const [moduleDir, streamPath, colsText, rowsText, ...offsetTexts] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(moduleDir), 'noop.js'));
const { Terminal } = require('@xterm/headless');

const cols = Number(colsText);
const rows = Number(rowsText);
const recorded = readFileSync(streamPath);

// xterm.js has no 132-column switching mode (40): it ignores DECCOLM. xterm with mode 40 on
// clears the screen, resets the margins and homes the cursor at DECCOLM (tmux always does);
// vttest turns mode 40 on and draws each test on that promise. So while mode 40 is on, each
// DECCOLM is given to xterm.js as that effect (the column count stays, as in our screen).
function withColumnSwitching(stream, pauseOffsets) {
  const text = stream.toString('latin1');
  const modes = /\x1b\[\?([0-9;]*)([hl])/g;
  let allowed = false;
  let out = '';
  let last = 0;
  const shifts = []; // [original offset after a replaced sequence, length change]
  for (let m; (m = modes.exec(text)) !== null;) {
    const params = m[1].split(';');
    const on = m[2] === 'h';
    let replacement = null;
    for (const p of params) {
      if (p === '40') allowed = on;
      else if (p === '3' && allowed) replacement = '\x1b[r\x1b[2J\x1b[H';
    }
    if (replacement === null) continue;
    const rest = params.filter((p) => p !== '3');
    const kept = rest.length ? `\x1b[?${rest.join(';')}${m[2]}` : '';
    out += text.slice(last, m.index) + kept + replacement;
    last = m.index + m[0].length;
    shifts.push([last, kept.length + replacement.length - m[0].length]);
  }
  out += text.slice(last);
  const mapped = pauseOffsets.map((o) =>
    o + shifts.filter(([at]) => at <= o).reduce((sum, [, d]) => sum + d, 0));
  return [Buffer.from(out, 'latin1'), mapped];
}

const [bytes, offsets] = withColumnSwitching(recorded, offsetTexts.map(Number));

const term = new Terminal({ cols, rows, allowProposedApi: true, scrollback: 0 });

function colour(mode, value) {
  // 0 default, 1 palette, 2 rgb: the same kinds as the screen model's packed colours
  if (mode === 0) return 0;
  return ((mode === 1 ? 1 : 2) << 24) | value;
}

function snapshot() {
  const buffer = term.buffer.active;
  const cell = buffer.getNullCell();
  const lines = [];
  for (let y = 0; y < rows; ++y) {
    const line = buffer.getLine(buffer.viewportY + y);
    const cells = [];
    for (let x = 0; x < cols; ++x) {
      line.getCell(x, cell);
      const flags = (cell.isBold() ? 1 : 0) | (cell.isDim() ? 2 : 0) | (cell.isItalic() ? 4 : 0)
        | (cell.isUnderline() ? 8 : 0) | (cell.isBlink() ? 16 : 0) | (cell.isInverse() ? 32 : 0)
        | (cell.isInvisible() ? 64 : 0) | (cell.isStrikethrough() ? 128 : 0);
      const fgMode = cell.isFgDefault() ? 0 : cell.isFgPalette() ? 1 : 2;
      const bgMode = cell.isBgDefault() ? 0 : cell.isBgPalette() ? 1 : 2;
      cells.push([cell.getChars() || (cell.getWidth() === 0 ? '' : ' '), cell.getWidth(),
        colour(fgMode, cell.getFgColor()), colour(bgMode, cell.getBgColor()), flags]);
    }
    lines.push(cells);
  }
  return { cursor: [buffer.cursorY, Math.min(buffer.cursorX, cols - 1)], lines };
}

const write = (data) => new Promise((resolve) => term.write(data, resolve));

const screens = [];
let done = 0;
for (const offset of offsets) {
  await write(bytes.subarray(done, offset));
  done = offset;
  screens.push(snapshot());
}
process.stdout.write(JSON.stringify(screens));

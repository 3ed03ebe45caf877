// The @xterm/headless side of bench/terminal_screen: feeds a stream file to a headless terminal
// in 64 KiB writes, as output arrives from a connection, and prints the seconds from the first
// write until the terminal has parsed the last byte (file reading and start-up excluded).
// Usage: node xterm_bench.mjs MODULE_DIR STREAM COLS ROWS
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const [moduleDir, streamPath, colsText, rowsText] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(moduleDir), 'noop.js'));
const { Terminal } = require('@xterm/headless');

const bytes = readFileSync(streamPath);
const term = new Terminal({ cols: Number(colsText), rows: Number(rowsText), scrollback: 10000,
  allowProposedApi: true });
const CHUNK = 64 * 1024;

const start = process.hrtime.bigint();
for (let at = 0; at < bytes.length; at += CHUNK)
  term.write(bytes.subarray(at, Math.min(at + CHUNK, bytes.length)));
await new Promise((resolve) => term.write('', resolve));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
process.stdout.write(`${seconds}\n`);

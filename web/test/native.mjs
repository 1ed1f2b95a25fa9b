// The native programs and generated replays the web tests compare against.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = resolve(process.env.LAPPAK_BUILD ?? join(root, 'build'));
export const webDir = resolve(process.env.LPK_WEB ?? join(root, 'build-web'));

// The module as the build put it out, with its lpk.wasm beside it.
export async function loadModule() {
  const lpk = await import(pathToFileURL(join(webDir, 'lpk.js')).href);
  await lpk.open();
  return lpk;
}

// A fresh directory with an empty out/ in it, removed when the test ends.
export function workDir(t) {
  const dir = mkdtempSync(join(tmpdir(), 'lpk-web-'));
  mkdirSync(join(dir, 'out'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Writes a replay made by rplgen with the given options; its bytes.
export function makeReplay(dir, name, options = []) {
  execFileSync(join(buildDir, 'rplgen'), [...options, join(dir, name)]);
  return readFileSync(join(dir, name));
}

// Runs a program in dir; its whole output, progress lines included.
export function runProgram(dir, program, args) {
  const run = spawnSync(join(buildDir, program), args, { cwd: dir, encoding: 'latin1', input: '' });
  return { status: run.status, output: run.stdout };
}

// The lines of a program's output, progress lines split at their returns.
export function outputLines(output) {
  return output.split(/[\r\n]/).filter((line) => line.length > 0);
}

// The one failure message of a run (a progress line may run straight into it).
export function failureLine(output) {
  const found = outputLines(output)
    .map((line) => (line.includes('ERROR : ') ? line.slice(line.indexOf('ERROR : ')) : line))
    .filter((line) => line.startsWith('ERROR : ') || line.endsWith(' not found in LPK file'));
  if (found.length !== 1) throw new Error(`expected one failure in:\n${output}`);
  return found[0];
}

// The rows of `lappak -v`: each entry's fields, and the totals.
export function nativeListing(dir, archive) {
  const lines = outputLines(runProgram(dir, 'lappak', ['-v', archive]).output);
  const rule = lines.findIndex((line) => line.startsWith('-----'));
  const end = lines.findIndex((line, i) => i > rule && line.startsWith('-----'));
  return {
    heading: lines[rule - 1],
    rows: lines.slice(rule + 1, end),
    totals: lines[end + 1],
  };
}

// The archive's bytes with every entry's date and time fields zeroed, so that
// archives packed at different moments compare equal when nothing else differs.
export function withoutDates(archive) {
  const bytes = Uint8Array.from(archive);
  const view = new DataView(bytes.buffer);
  let position = bytes.length - 32;
  const dataStart = view.getInt32(8, true);
  while (position >= dataStart) {
    bytes.fill(0, position + 22, position + 32);
    position -= view.getInt32(position + 18, true) + 32;
  }
  return bytes;
}

// The classic archive of the same entries: the block between the header
// and the data start left out, as a classic rewrite leaves it.
export function withoutBlock(archive) {
  const bytes = Uint8Array.from(archive);
  const dataStart = new DataView(bytes.buffer).getInt32(8, true);
  const classic = new Uint8Array(bytes.length - dataStart + 12);
  classic.set(bytes.subarray(0, 8), 0);
  new DataView(classic.buffer).setInt32(8, 12, true);
  classic.set(bytes.subarray(dataStart), 12);
  return classic;
}

export function writeFile(dir, name, bytes) {
  writeFileSync(join(dir, name), bytes);
  return join(dir, name);
}

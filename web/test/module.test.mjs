// The module under Node against the native programs: the same listing,
// replays, archives and messages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import {
  buildDir, failureLine, loadModule, makeReplay, nativeListing, runProgram, withoutDates, workDir, writeFile,
} from './native.mjs';

const lpk = await loadModule();

// Replays of every kind the generator makes, one too short to show progress.
const kReplays = [
  ['race1.rpl', ['--seed', '11', '--frames', '800']],
  ['still.rpl', ['--seed', '12', '--profile', 'still', '--frames', '300']],
  ['random.rpl', ['--seed', '13', '--profile', 'random', '--cars', '7', '--frames', '200']],
  ['tiny.rpl', ['--seed', '14', '--cars', '1', '--frames', '0']],
];

function makeReplays(dir) {
  return kReplays.map(([name, options]) => ({ name, bytes: makeReplay(dir, name, options) }));
}

function packNative(dir, archive, names) {
  const run = runProgram(dir, 'lappak', ['-a', archive, ...names]);
  assert.equal(run.status, 0, run.output);
  return readFileSync(join(dir, archive));
}

function listingRow(entry) {
  const { year, month, day, hour, minute } = entry.stamp;
  const pad = (value, width, fill = ' ') => String(value).padStart(width, fill);
  return `${entry.name.padEnd(14)}  ${pad(entry.rawSize, 9)}    ${pad(entry.packedSize, 9)}   ${pad(entry.ratio, 3)}%  ` +
    `${pad(year, 4)}-${pad(month, 2, '0')}-${pad(day, 2, '0')}  ${pad(hour, 2)}:${pad(minute, 2, '0')}`;
}

describe('reading an archive the packer wrote', () => {
  test('lists every entry with the fields of the native listing', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const archive = packNative(dir, 'all.lpk', replays.map((replay) => replay.name));
    const entries = lpk.list(archive);
    assert.deepEqual(entries.map(listingRow), nativeListing(dir, 'all.lpk').rows);
    const raw = entries.reduce((sum, entry) => sum + entry.rawSize, 0);
    const packed = entries.reduce((sum, entry) => sum + entry.packedSize, 0);
    assert.match(nativeListing(dir, 'all.lpk').totals, new RegExp(`^4 files\\s+${raw}\\s+${packed}\\s+${lpk.ratio(raw, packed)}%$`));
    assert.equal(entries[0].date.getTime(), new Date(entries[0].stamp.year, entries[0].stamp.month - 1,
      entries[0].stamp.day, entries[0].stamp.hour, entries[0].stamp.minute).getTime());
  });

  test('extracts each entry byte for byte, by name or by place, and tests it', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const archive = packNative(dir, 'all.lpk', replays.map((replay) => replay.name));
    replays.forEach((replay, index) => {
      assert.deepEqual(lpk.extract(archive, replay.name.toUpperCase()), new Uint8Array(replay.bytes));
      assert.deepEqual(lpk.extract(archive, index), new Uint8Array(replay.bytes));
    });
    assert.deepEqual(lpk.extract(archive, 'race1'), new Uint8Array(replays[0].bytes));
    assert.deepEqual(lpk.test(archive), replays.map((replay) => ({ name: replay.name, ok: true, checked: false, message: 'OK' })));
  });

  test('reports progress up to the whole archive', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const archive = packNative(dir, 'all.lpk', replays.map((replay) => replay.name));
    const seen = [];
    lpk.test(archive, { onProgress: (report) => seen.push(report) });
    const fractions = seen.map((report) => report.fraction);
    assert.deepEqual(fractions, [...fractions].sort((a, b) => a - b));
    assert.equal(fractions.at(-1), 1);
    assert.ok(seen.some((report) => report.name === 'race1.rpl' && report.percent > 0 && report.percent < 100));
    const extracting = [];
    lpk.extract(archive, 'race1.rpl', { onProgress: (report) => extracting.push(report.percent) });
    assert.equal(extracting.at(-1), 100);
    assert.ok(extracting.length > 2);
  });
});

describe('packing as the packer does', () => {
  test('a new archive has the packer\'s bytes, dated in local time', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const native = packNative(dir, 'new.lpk', replays.map((replay) => replay.name));
    const date = new Date(2025, 2, 9, 7, 5);
    const packed = lpk.pack(replays, null, { date });
    assert.deepEqual(withoutDates(packed), withoutDates(native));
    for (const entry of lpk.list(packed)) {
      assert.deepEqual(entry.stamp, { year: 2025, month: 3, day: 9, hour: 7, minute: 5 });
    }
  });

  test('an update packs a stored name in its place and appends the others', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const old = packNative(dir, 'old.lpk', replays.slice(0, 3).map((replay) => replay.name));
    const changed = { name: 'STILL', bytes: makeReplay(dir, 'still.rpl', ['--seed', '99', '--frames', '120']) };
    const added = replays[3];
    const packed = lpk.pack([changed, added], old, { name: 'old.lpk' });
    const native = packNative(dir, 'old.lpk', ['STILL', added.name]);
    assert.deepEqual(withoutDates(packed), withoutDates(native));
    // The entry that was not replaced is copied with its own date.
    const first = lpk.list(old)[0];
    assert.deepEqual(lpk.list(packed)[0], first);
    assert.deepEqual(lpk.extract(packed, 'still.rpl'), new Uint8Array(changed.bytes));
  });

  test('an empty packing makes the bare header, and keeps an archive as it was', () => {
    const empty = lpk.pack([], null);
    assert.equal(empty.length, 12);
    assert.deepEqual(lpk.list(empty), []);
    assert.deepEqual(lpk.pack([], empty), empty);
  });
});

describe('the block of long names, times, modes and checksums', () => {
  test('an extended archive keeps them, and the native programs read it', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir).slice(0, 2).map((replay, index) => ({
      ...replay, name: `2026/2026-03-1${index}_long_race_name.rpl`, lastModified: 1740830400250 + index, mode: 0o640,
    }));
    const packed = lpk.pack(replays, null, { extend: true });
    assert.equal(lpk.block(packed), 'current');
    const entries = lpk.list(packed);
    assert.deepEqual(entries.map((entry) => [entry.name, entry.mode, entry.checksum, entry.mtime.getTime()]),
      replays.map((replay) => [replay.name, 0o640, true, replay.lastModified]));
    assert.notEqual(entries[0].storedName, entries[1].storedName);
    replays.forEach((replay) => assert.deepEqual(lpk.extract(packed, replay.name), new Uint8Array(replay.bytes)));
    assert.deepEqual(lpk.test(packed).map((result) => [result.ok, result.checked]), [[true, true], [true, true]]);
    writeFile(dir, 'ext.lpk', packed);
    const run = runProgram(dir, 'lpk', ['test', 'ext.lpk']);
    assert.equal(run.status, 0, run.output);
    // A bit flipped in the first entry's packed data fails its checksum.
    const damaged = Uint8Array.from(packed);
    const offsets = JSON.parse(runProgram(dir, 'lpk', ['list', '--json', 'ext.lpk']).output).entries;
    damaged[offsets[0].offset + Math.floor(offsets[0].packed_size / 2)] ^= 0x20;
    assert.throws(() => lpk.extract(damaged, 0), { message: /^ERROR : .* checksum/ });
    const results = lpk.test(damaged);
    assert.equal(results[0].ok, false);
    assert.equal(results[1].ok, true);
  });

  test('a classic archive has none, and its entries are unchecked', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const archive = packNative(dir, 'all.lpk', replays.map((replay) => replay.name));
    assert.equal(lpk.block(archive), 'none');
    const [first] = lpk.list(archive);
    assert.deepEqual([first.name, first.storedName, first.mtime, first.mode, first.checksum],
      ['race1.rpl', 'race1.rpl', null, null, false]);
  });
});

// Each way the generator can break a condition for coming back unchanged.
const kBreaks = execFileSync(join(buildDir, 'rplgen'), ['--list-breaks'], { encoding: 'latin1' })
  .split('\n').filter(Boolean).map((line) => line.split(/\s+/)[0]);

describe('refusals and damage give the programs\' messages', () => {
  test('a replay that would not come back unchanged is refused with the reason', (t) => {
    const dir = workDir(t);
    const good = { name: 'good.rpl', bytes: makeReplay(dir, 'good.rpl', ['--frames', '50']) };
    const old = packNative(dir, 'keep.lpk', ['good.rpl']);
    assert.ok(kBreaks.length > 5);
    for (const kind of kBreaks) {
      const bytes = makeReplay(dir, `${kind}.rpl`, ['--break', kind, '--frames', '60']);
      const expected = failureLine(runProgram(dir, 'lappak', ['-a', `new-${kind}.lpk`, `${kind}.rpl`]).output);
      assert.throws(() => lpk.pack([good, { name: `${kind}.rpl`, bytes }], null), { message: expected }, kind);
      assert.throws(() => lpk.pack([{ name: `${kind}.rpl`, bytes }], old, { name: 'keep.lpk' }), { message: expected }, kind);
    }
  });

  test('names that cannot be told apart once stored are refused as the packer refuses them', (t) => {
    const dir = workDir(t);
    mkdirSync(join(dir, 'a'));
    mkdirSync(join(dir, 'b'));
    const first = makeReplay(dir, 'a/race.rpl', ['--seed', '41', '--frames', '30']);
    const second = makeReplay(dir, 'b/race.rpl', ['--seed', '42', '--frames', '30']);
    const long = makeReplay(dir, 'longername.rpl', ['--seed', '43', '--frames', '30']);
    makeReplay(dir, 'longerna.rpl', ['--seed', '44', '--frames', '30']);
    const old = packNative(dir, 'held.lpk', ['longerna.rpl']);
    // The names are refused before the archive is even looked at.
    const newer = Uint8Array.from(old);
    newer[0] = 200;
    writeFile(dir, 'newer.lpk', newer);
    const cases = [
      [['-a', 'two.lpk', 'a/race.rpl', 'b/race'], [{ name: 'a/race.rpl', bytes: first }, { name: 'b/race', bytes: second }], null],
      [['-a', 'held.lpk', 'longername.rpl'], [{ name: 'longername.rpl', bytes: long }], old],
      [['-a', 'newer.lpk', 'a/race.rpl', 'b/race'], [{ name: 'a/race.rpl', bytes: first }, { name: 'b/race', bytes: second }], newer],
    ];
    for (const [args, replays, archive] of cases) {
      const expected = failureLine(runProgram(dir, 'lappak', args).output);
      assert.throws(() => lpk.pack(replays, archive, { name: args[1] }), { message: expected }, expected);
    }
    // Cut to a name the archive does not hold, it is simply added.
    assert.deepEqual(lpk.list(lpk.pack([{ name: 'longername.rpl', bytes: long }], null)).map((entry) => entry.name), ['longerna.rpl']);
  });

  test('a damaged archive throws the listing\'s and the unpacker\'s messages', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const archive = packNative(dir, 'all.lpk', replays.map((replay) => replay.name));
    const newer = Uint8Array.from(archive);
    newer[0] = 200;
    const cases = [
      ['cut.lpk', archive.subarray(0, archive.length - 7)],
      ['short.lpk', archive.subarray(0, 2)],
      // No bytes at all are an archive whose header cannot be read, not a new one.
      ['empty.lpk', archive.subarray(0, 0)],
      ['nohead.lpk', archive.subarray(0, 9)],
      ['newer.lpk', newer],
    ];
    for (const [name, bytes] of cases) {
      writeFile(dir, name, bytes);
      const listing = failureLine(runProgram(dir, 'lappak', ['-v', name]).output);
      assert.throws(() => lpk.list(bytes, { name }), { message: listing }, name);
      const extraction = failureLine(runProgram(dir, 'lapunpak', [name, 'out/']).output);
      assert.throws(() => lpk.extract(bytes, 0, { name }), { message: extraction }, name);
      const adding = failureLine(runProgram(dir, 'lappak', ['-a', name, 'race1.rpl']).output);
      assert.throws(() => lpk.pack([replays[0]], bytes, { name }), { message: adding }, name);
    }
  });

  test('a file no writer of the format made is not an archive, whatever its first word reads as', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const cases = [
      ['notes.lpk', new TextEncoder().encode('Monza, lap 12: 1:21.4\n')],
      ['photo.lpk', Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, ...new Array(40).fill(7))],
    ];
    for (const [name, bytes] of cases) {
      const message = `ERROR : ${name}: not an archive`;
      assert.throws(() => lpk.list(bytes, { name }), { message }, name);
      assert.throws(() => lpk.extract(bytes, 0, { name }), { message }, name);
      assert.throws(() => lpk.pack([replays[0]], bytes, { name }), { message }, name);
    }
  });

  test('a damaged entry fails its test and its extraction with the unpacker\'s message', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const archive = Uint8Array.from(packNative(dir, 'all.lpk', replays.map((replay) => replay.name)));
    // Scrambles the middle of the first entry's packed data.
    for (let i = 2000; i < 2400; i += 1) archive[i] ^= 0x5a;
    writeFile(dir, 'bad.lpk', archive);
    const expected = failureLine(runProgram(dir, 'lapunpak', ['bad.lpk', 'race1.rpl', 'out/']).output);
    const results = lpk.test(archive);
    assert.deepEqual(results[0], { name: 'race1.rpl', ok: false, checked: false, message: expected });
    assert.ok(results.slice(1).every((result) => result.ok));
    assert.throws(() => lpk.extract(archive, 'race1.rpl'), { message: expected });
  });

  test('a name the archive does not hold is reported as the unpacker reports it', (t) => {
    const dir = workDir(t);
    const replays = makeReplays(dir);
    const archive = packNative(dir, 'all.lpk', replays.map((replay) => replay.name));
    const expected = failureLine(runProgram(dir, 'lapunpak', ['all.lpk', 'Missing', 'out/']).output);
    assert.throws(() => lpk.extract(archive, 'Missing'), { message: expected });
    assert.throws(() => lpk.extract(archive, 4), RangeError);
  });
});

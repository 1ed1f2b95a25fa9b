// The page in headless Chromium, opened from the disk: what it lists,
// extracts, tests and packs is compared with the native programs' output.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, utimesSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { finishing, launchBrowser, openPage } from './browser.mjs';
import {
  failureLine, makeReplay, nativeListing, runProgram, webDir, withoutBlock, withoutDates, workDir, writeFile,
} from './native.mjs';

const pageUrl = pathToFileURL(join(webDir, 'index.html')).href;
let chromium;

before(async () => { chromium = await launchBrowser(); });
after(async () => { await chromium?.close(); });

// A native archive of three replays, with the replays beside it.
function nativeArchive(t) {
  const dir = workDir(t);
  const names = ['alpha.rpl', 'beta.rpl', 'gamma.rpl'];
  makeReplay(dir, names[0], ['--seed', '21', '--frames', '900']);
  makeReplay(dir, names[1], ['--seed', '22', '--profile', 'still', '--frames', '200']);
  makeReplay(dir, names[2], ['--seed', '23', '--profile', 'random', '--cars', '5', '--frames', '300']);
  const run = runProgram(dir, 'lappak', ['-a', 'season.lpk', ...names]);
  assert.equal(run.status, 0, run.output);
  return { dir, names, path: join(dir, 'season.lpk') };
}

async function freshPage(t, viewport) {
  const opened = await openPage(chromium.browser, pageUrl, viewport);
  t.after(async () => {
    // Nothing but the page's own files and its worker's blob is ever asked for.
    assert.deepEqual(opened.requests.filter((url) => !url.startsWith('file:') && !url.startsWith('blob:')), []);
    assert.deepEqual(opened.errors, []);
    await opened.page.close();
  });
  return opened.page;
}

async function openArchive(page, path) {
  const input = await page.$('#archive-input');
  await finishing(page, () => input.uploadFile(path));
}

async function chooseReplays(page, paths) {
  const input = await page.$('#replay-input');
  await input.uploadFile(...paths);
}

// Drops files on the page as the browser delivers a drop from the desktop.
async function dropFiles(page, paths) {
  const session = await page.createCDPSession();
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await session.send('Input.dispatchDragEvent', { type, x: 40, y: 40, data });
  }
  await session.detach();
}

async function click(page, selector) {
  await finishing(page, () => page.click(selector));
}

// The listing's rows as the cells of the columns the native listing has.
function tableRows(page) {
  return page.$$eval('#listing tbody tr, #listing tfoot tr', (rows) => rows.map((row) =>
    [...row.cells].slice(0, 6).map((cell) => cell.textContent.trim()).filter((text) => text !== '')));
}

// Sizes as the page writes them, with thousands separators.
const grouped = (size) => Number(size).toLocaleString('en');

// The columns of a native listing line, the page's way: the totals line's
// first is "N files", sizes are grouped.
const columns = (line) => {
  const parts = line.trim().split(/\s+/).map((part) => (/^\d+$/.test(part) ? grouped(part) : part));
  return parts[1] === 'files' ? [`${parts[0]} files`, ...parts.slice(2)] : parts;
};

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

// The entries of a zip file written with stored entries.
function readZip(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length - 22;
  assert.equal(view.getUint32(end, true), 0x06054b50);
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const files = [];
  for (let i = 0; i < count; i += 1) {
    assert.equal(view.getUint32(at, true), 0x02014b50);
    const size = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const local = view.getUint32(at + 42, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength));
    assert.equal(view.getUint16(at + 10, true), 0, 'stored');
    const dataStart = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const data = bytes.subarray(dataStart, dataStart + size);
    assert.equal(crc32(data), view.getUint32(at + 16, true), name);
    files.push({ name, data: Uint8Array.from(data) });
    at += 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
  return files;
}

describe('an archive opened on the page', { timeout: 120000 }, () => {
  test('lists what lappak -v lists, its sizes grouped in thousands', async (t) => {
    const archive = nativeArchive(t);
    const page = await freshPage(t);
    await openArchive(page, archive.path);
    const native = nativeListing(archive.dir, 'season.lpk');
    assert.deepEqual(await tableRows(page), [...native.rows, native.totals].map(columns));
    const heading = await page.$$eval('#listing thead th', (cells) => cells.slice(0, 6).map((cell) => cell.textContent));
    assert.deepEqual(heading, ['Name', 'Raw Size', 'Packed Size', 'Ratio', 'Date', 'Time']);
  });

  test('says what the ratio means, on hover and in its help, and groups every size it shows', async (t) => {
    const archive = nativeArchive(t);
    const page = await freshPage(t);
    await openArchive(page, archive.path);
    const meaning = await page.$eval('#listing thead th:nth-child(4)', (cell) => cell.title);
    assert.match(meaning, /raw size/);
    const ratioTitles = await page.$$eval('#listing td.ratio', (cells) => cells.map((cell) => cell.title));
    assert.deepEqual(ratioTitles, new Array(archive.names.length + 1).fill(meaning));
    assert.ok((await page.$eval('#listing-help', (help) => help.textContent)).replace(/\s+/g, ' ').includes(meaning));
    const size = (name) => grouped(readFileSync(join(archive.dir, name)).length);
    assert.equal(await page.$eval('#archive-name', (line) => line.textContent), `season.lpk: 3 files, ${size('season.lpk')} bytes`);
    await chooseReplays(page, archive.names.map((name) => join(archive.dir, name)));
    assert.deepEqual(await page.$$eval('#replay-list li', (items) => items.map((item) => item.textContent)),
      archive.names.map((name) => `${name} (${size(name)} bytes)`));
  });

  test('hands out one replay, and all of them as a zip, as lapunpak extracts them', async (t) => {
    const archive = nativeArchive(t);
    const run = runProgram(archive.dir, 'lapunpak', ['season.lpk', 'out/']);
    assert.equal(run.status, 0, run.output);
    const extracted = (name) => new Uint8Array(readFileSync(join(archive.dir, 'out', name)));
    const page = await freshPage(t);
    await openArchive(page, archive.path);
    const one = await chromium.download(() => click(page, '#listing tbody tr:nth-child(2) button'));
    assert.equal(one.name, 'beta.rpl');
    assert.deepEqual(one.bytes, extracted('beta.rpl'));
    const all = await chromium.download(() => click(page, '#download-all'));
    assert.equal(all.name, 'season.zip');
    assert.deepEqual(readZip(all.bytes), archive.names.map((name) => ({ name, data: extracted(name) })));
  });

  test('tests every entry and shows a damaged one with the unpacker\'s message', async (t) => {
    const archive = nativeArchive(t);
    const bytes = Uint8Array.from(readFileSync(archive.path));
    for (let i = 3000; i < 3300; i += 1) bytes[i] ^= 0xa5;
    writeFile(archive.dir, 'bad.lpk', bytes);
    const expected = failureLine(runProgram(archive.dir, 'lapunpak', ['bad.lpk', 'alpha.rpl', 'out/']).output);
    const page = await freshPage(t);
    await openArchive(page, join(archive.dir, 'bad.lpk'));
    await click(page, '#test-button');
    const results = await page.$$eval('#listing td.test', (cells) => cells.map((cell) => cell.textContent));
    assert.deepEqual(results, [expected, 'OK, unchecked', 'OK, unchecked']);
  });

  test('shows a damaged archive with the listing\'s message', async (t) => {
    const archive = nativeArchive(t);
    const bytes = readFileSync(archive.path);
    writeFile(archive.dir, 'cut.lpk', bytes.subarray(0, bytes.length - 5));
    const expected = failureLine(runProgram(archive.dir, 'lappak', ['-v', 'cut.lpk']).output);
    const page = await freshPage(t);
    await openArchive(page, join(archive.dir, 'cut.lpk'));
    assert.equal(await page.$eval('#error', (element) => element.textContent), expected);
    assert.equal(await page.$eval('#listing', (table) => table.hidden), true);
  });
});

// What the archive part of the page shows: the name in the file box, the
// archive named above the listing, the listing and what can be done with it.
function archiveState(page) {
  return page.evaluate(() => ({
    fileBox: [...document.getElementById('archive-input').files].map((file) => file.name),
    shown: document.getElementById('archive-name').textContent.split(':')[0],
    listed: document.getElementById('listing').hidden ? [] : [...document.querySelectorAll('#listing tbody th')].map((cell) => cell.textContent),
    usable: ['test-button', 'download-all', 'download-archive'].filter((id) => !document.getElementById(id).disabled),
  }));
}

describe('the page keeps one truth', { timeout: 120000 }, () => {
  const openedThrough = {
    'the file box': (page, path) => openArchive(page, path),
    'a drop': (page, path) => finishing(page, () => dropFiles(page, [path])),
  };
  // A drop opens only a file named as an archive; the file box opens anything.
  const failures = {
    'a text file': { name: 'notes.txt', bytes: () => 'Monza, lap 12: 1:21.4\n' },
    'a picture named as an archive': { name: 'photo.lpk', bytes: () => Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, ...new Array(40).fill(7)) },
    'a damaged archive': { name: 'cut.lpk', bytes: (archive) => readFileSync(archive.path).subarray(0, -5) },
  };
  for (const [through, open] of Object.entries(openedThrough)) {
    for (const [what, failure] of Object.entries(failures)) {
      if (through === 'a drop' && !failure.name.endsWith('.lpk')) continue;
      test(`${what} opened through ${through} after an archive leaves nothing of either shown`, async (t) => {
        const archive = nativeArchive(t);
        const page = await freshPage(t);
        await open(page, archive.path);
        assert.deepEqual(await archiveState(page), {
          fileBox: ['season.lpk'], shown: 'season.lpk', listed: archive.names, usable: ['test-button', 'download-all', 'download-archive'],
        });
        await open(page, writeFile(archive.dir, failure.name, failure.bytes(archive)));
        assert.notEqual(await page.$eval('#error', (element) => element.textContent), '');
        assert.deepEqual(await archiveState(page), { fileBox: [], shown: '', listed: [], usable: [] });
      });
    }
  }
});

describe('packing on the page', { timeout: 120000 }, () => {
  test('a new archive is the one lappak writes, dated in the browser\'s local time', async (t) => {
    const dir = workDir(t);
    const names = ['one.rpl', 'two.rpl'];
    makeReplay(dir, names[0], ['--seed', '31', '--frames', '20000']);
    makeReplay(dir, names[1], ['--seed', '32', '--cars', '3', '--frames', '100']);
    const run = runProgram(dir, 'lappak', ['-a', 'native.lpk', ...names]);
    assert.equal(run.status, 0, run.output);
    const native = readFileSync(join(dir, 'native.lpk'));
    const page = await freshPage(t);
    await page.emulateTimezone('Asia/Kolkata');
    await chooseReplays(page, names.map((name) => join(dir, name)));
    await page.$eval('#new-name', (input) => { input.value = 'mine'; });
    // Every progress text the page shows while it packs.
    await page.evaluate(() => {
      window.progressSeen = [];
      new MutationObserver(() => window.progressSeen.push(document.getElementById('progress-text').textContent))
        .observe(document.getElementById('progress-text'), { childList: true, characterData: true, subtree: true });
    });
    const started = Date.now();
    await click(page, '#pack-new');
    const finished = Date.now();
    const packed = await chromium.download(() => page.click('#download-archive'));
    assert.equal(packed.name, 'mine.lpk');
    assert.deepEqual(withoutDates(withoutBlock(packed.bytes)), withoutDates(native));
    const seen = await page.evaluate(() => window.progressSeen);
    assert.ok(seen.some((text) => /^Packing one\.rpl… ([1-9]|[1-9]\d)%$/.test(text)), seen.join('|'));
    // The stamp is the wall-clock time in India (UTC+5:30) at some minute of the packing.
    const inIndia = (ms) => { const d = new Date(ms + 330 * 60000); return [d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes()]; };
    const view = new DataView(packed.bytes.buffer);
    const stamp = [22, 24, 26, 28, 30].map((offset) => view.getInt16(packed.bytes.length - 32 + offset, true));
    const allowed = [];
    for (let ms = started - 60000; ms <= finished + 60000; ms += 30000) allowed.push(inIndia(ms).join(' '));
    assert.ok(allowed.includes(stamp.join(' ')), `${stamp} not in ${[...new Set(allowed)]}`);
    assert.deepEqual(await tableRows(page).then((rows) => rows.map((row) => row[0])), ['one.rpl', 'two.rpl', '2 files']);
    assert.deepEqual((await archiveState(page)).fileBox, ['mine.lpk']);
  });

  const chosenThrough = {
    'the file box': (page, paths) => chooseReplays(page, paths),
    'a drop': (page, paths) => dropFiles(page, paths),
  };
  for (const [agreed, through] of [[false, 'the file box'], [true, 'a drop']]) {
    test(`replays chosen through ${through} and packed into a new archive while another is open are offered for download and, ${agreed ? 'the user agreeing, shown in its place' : 'the user declining, not shown'}`, async (t) => {
      const archive = nativeArchive(t);
      const names = ['one.rpl', 'two.rpl'];
      makeReplay(archive.dir, names[0], ['--seed', '41', '--frames', '400']);
      makeReplay(archive.dir, names[1], ['--seed', '42', '--frames', '120']);
      const run = runProgram(archive.dir, 'lappak', ['-a', 'native.lpk', ...names]);
      assert.equal(run.status, 0, run.output);
      const page = await freshPage(t);
      await openArchive(page, archive.path);
      await chosenThrough[through](page, names.map((name) => join(archive.dir, name)));
      assert.deepEqual(await page.$eval('#replay-input', (input) => [...input.files].map((file) => file.name)), names);
      await page.$eval('#new-name', (input) => { input.value = 'mine'; });
      const questions = [];
      page.on('dialog', (dialog) => {
        questions.push({ type: dialog.type(), text: dialog.message() });
        return agreed ? dialog.accept() : dialog.dismiss();
      });
      await click(page, '#pack-new');
      assert.equal(questions.length, 1);
      assert.equal(questions[0].type, 'confirm');
      assert.match(questions[0].text, /mine\.lpk[^]*season\.lpk/);
      const offered = await chromium.download(() => page.click('#download-packed'));
      assert.equal(offered.name, 'mine.lpk');
      assert.deepEqual(withoutDates(withoutBlock(offered.bytes)), withoutDates(readFileSync(join(archive.dir, 'native.lpk'))));
      const usable = ['test-button', 'download-all', 'download-archive'];
      assert.deepEqual(await archiveState(page), agreed
        ? { fileBox: ['mine.lpk'], shown: 'mine.lpk', listed: names, usable }
        : { fileBox: ['season.lpk'], shown: 'season.lpk', listed: archive.names, usable });
      const shown = await chromium.download(() => page.click('#download-archive'));
      assert.equal(shown.name, agreed ? 'mine.lpk' : 'season.lpk');
      assert.deepEqual(shown.bytes, agreed ? offered.bytes : new Uint8Array(readFileSync(archive.path)));
    });
  }

  test('an update of the open archive is the one lappak makes', async (t) => {
    const archive = nativeArchive(t);
    const page = await freshPage(t);
    await openArchive(page, archive.path);
    makeReplay(archive.dir, 'beta.rpl', ['--seed', '77', '--frames', '150']);
    makeReplay(archive.dir, 'delta.rpl', ['--seed', '78', '--frames', '90']);
    await chooseReplays(page, [join(archive.dir, 'delta.rpl'), join(archive.dir, 'beta.rpl')]);
    await click(page, '#pack-into');
    const updated = await chromium.download(() => page.click('#download-archive'));
    const run = runProgram(archive.dir, 'lappak', ['-a', 'season.lpk', 'delta.rpl', 'beta.rpl']);
    assert.equal(run.status, 0, run.output);
    assert.equal(updated.name, 'season.lpk');
    assert.deepEqual(withoutDates(updated.bytes), withoutDates(readFileSync(archive.path)));
    assert.deepEqual((await tableRows(page)).map((row) => row[0]), ['alpha.rpl', 'beta.rpl', 'gamma.rpl', 'delta.rpl', '4 files']);
  });

  test('a new archive keeps long names, file times and a mode, and a replay failing its checksum is never handed out', async (t) => {
    const dir = workDir(t);
    const names = ['2026-03-15_bahrain_race.rpl', '2026-03-22_jeddah_race.rpl'];
    makeReplay(dir, names[0], ['--seed', '51', '--frames', '300']);
    makeReplay(dir, names[1], ['--seed', '52', '--frames', '200']);
    const when = new Date('2025-03-01T12:00:00.250Z');
    utimesSync(join(dir, names[0]), when, when);
    const page = await freshPage(t);
    await chooseReplays(page, names.map((name) => join(dir, name)));
    await page.$eval('#new-name', (input) => { input.value = 'season'; });
    await click(page, '#pack-new');
    assert.deepEqual((await tableRows(page)).map((row) => row[0]), [...names, '2 files']);
    const packed = await chromium.download(() => page.click('#download-archive'));
    writeFile(dir, 'season.lpk', packed.bytes);
    const listing = JSON.parse(runProgram(dir, 'lpk', ['list', '--json', 'season.lpk']).output);
    assert.deepEqual(listing.entries.map((entry) => [entry.name, entry.mode, entry.checksum]),
      names.map((name) => [name, '0644', 'present']));
    assert.equal(listing.entries[0].mtime, '2025-03-01T12:00:00.250000000Z');
    assert.notEqual(listing.entries[0].stored_name, listing.entries[1].stored_name);
    // A bit flipped in the first replay's packed data: its test fails and
    // its download is refused, the other still comes out whole.
    const damaged = Uint8Array.from(packed.bytes);
    const first = listing.entries[0];
    damaged[first.offset + Math.floor(first.packed_size / 2)] ^= 0x08;
    writeFile(dir, 'damaged.lpk', damaged);
    await openArchive(page, join(dir, 'damaged.lpk'));
    await click(page, '#test-button');
    const results = await page.$$eval('#listing td.test', (cells) => cells.map((cell) => cell.textContent));
    assert.notEqual(results[0], 'OK');
    assert.equal(results[1], 'OK');
    await click(page, '#listing tbody tr:nth-child(1) button');
    assert.notEqual(await page.$eval('#error', (element) => element.textContent), '');
    const second = await chromium.download(() => click(page, '#listing tbody tr:nth-child(2) button'));
    assert.deepEqual(second.bytes, new Uint8Array(readFileSync(join(dir, names[1]))));
  });

  test('the zip of every replay of an archive with folders keeps the folders', async (t) => {
    const dir = workDir(t);
    const names = ['2026/heats/monza.rpl', '2026/monza.rpl', 'top.rpl'];
    for (const [i, name] of names.entries()) {
      mkdirSync(join(dir, 'tree', name, '..'), { recursive: true });
      makeReplay(join(dir, 'tree'), name, ['--seed', String(60 + i), '--frames', '50']);
    }
    const run = runProgram(dir, 'lpk', ['add', 'folders.lpk', '-r', 'tree']);
    assert.equal(run.status, 0, run.output);
    const page = await freshPage(t);
    await openArchive(page, join(dir, 'folders.lpk'));
    const all = await chromium.download(() => click(page, '#download-all'));
    assert.deepEqual(readZip(all.bytes).map((file) => file.name).sort(), [...names].sort());
    for (const file of readZip(all.bytes)) {
      assert.deepEqual(file.data, new Uint8Array(readFileSync(join(dir, 'tree', file.name))), file.name);
    }
  });

  test('a replay that would not come back unchanged is refused with lappak\'s reason', async (t) => {
    const dir = workDir(t);
    makeReplay(dir, 'fine.rpl', ['--frames', '40']);
    makeReplay(dir, 'twisted.rpl', ['--break', 'order', '--frames', '80']);
    const expected = failureLine(runProgram(dir, 'lappak', ['-a', 'x.lpk', 'fine.rpl', 'twisted.rpl']).output);
    const page = await freshPage(t);
    await chooseReplays(page, [join(dir, 'fine.rpl'), join(dir, 'twisted.rpl')]);
    await click(page, '#pack-new');
    assert.equal(await page.$eval('#error', (element) => element.textContent), expected);
    assert.match(expected, /^ERROR : twisted\.rpl would not come back unchanged: frame \d+ at offset \d+: /);
    assert.equal(await page.$eval('#download-archive', (button) => button.disabled), true);
  });
});

describe('the page anywhere', { timeout: 120000 }, () => {
  test('works with the keyboard alone on a phone-sized screen', async (t) => {
    const archive = nativeArchive(t);
    const page = await freshPage(t, { width: 360, height: 640, isMobile: true, hasTouch: true });
    // Tab to the archive chooser and open it with the space bar.
    let focused = '';
    for (let presses = 0; presses < 10 && focused !== 'archive-input'; presses += 1) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement?.id);
    }
    assert.equal(focused, 'archive-input');
    // A key the headless browser drops now and then is pressed again, as a
    // user would.
    let chooser = null;
    for (let presses = 0; presses < 3 && chooser === null; presses += 1) {
      const opened = page.waitForFileChooser({ timeout: 5000 });
      await page.keyboard.press('Space');
      chooser = await opened.catch(() => null);
    }
    assert.notEqual(chooser, null, 'the space bar opens the archive chooser');
    await chooser.accept([archive.path]);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Opened'), { timeout: 60000 });
    // On to the first entry's download button, then Enter.
    for (let presses = 0; presses < 10 && focused !== 'Download alpha.rpl'; presses += 1) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    }
    assert.equal(focused, 'Download alpha.rpl');
    const one = await chromium.download(() => page.keyboard.press('Enter'));
    assert.deepEqual(one.bytes, new Uint8Array(readFileSync(join(archive.dir, 'alpha.rpl'))));
    // The page itself never scrolls sideways; only the table may.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  });

  test('works from a static web server, asking it only for its own files', async (t) => {
    const archive = nativeArchive(t);
    const types = { html: 'text/html', js: 'text/javascript', wasm: 'application/wasm' };
    const server = createServer((request, response) => {
      const name = new URL(request.url, 'http://localhost').pathname.slice(1) || 'index.html';
      try {
        const body = readFileSync(join(webDir, name.replaceAll('..', '')));
        response.writeHead(200, { 'content-type': types[name.split('.').pop()] ?? 'application/octet-stream' });
        response.end(body);
      } catch {
        response.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    t.after(() => { server.closeAllConnections(); server.close(); });
    const origin = `http://127.0.0.1:${server.address().port}`;
    const opened = await openPage(chromium.browser, `${origin}/`);
    t.after(() => opened.page.close());
    await openArchive(opened.page, archive.path);
    assert.equal((await tableRows(opened.page)).length, 4);
    assert.deepEqual(opened.errors, []);
    assert.deepEqual(opened.requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith('blob:')), []);
  });

  // The page as a user leaves it: a long archive name, a failed entry's
  // message, replays chosen for packing and a new archive on offer.
  async function busyPage(t, viewport) {
    const archive = nativeArchive(t);
    const bytes = Uint8Array.from(readFileSync(archive.path));
    for (let i = 3000; i < 3300; i += 1) bytes[i] ^= 0xa5;
    const path = writeFile(archive.dir, 'season-finale-of-the-2027-championship.lpk', bytes);
    const page = await freshPage(t, viewport);
    await openArchive(page, path);
    // Pressed from the script: a screen too narrow for the page must fail the
    // checks, not the pressing.
    const press = (selector) => finishing(page, () => page.$eval(selector, (button) => button.click()));
    await press('#test-button');
    await chooseReplays(page, archive.names.slice(1).map((name) => join(archive.dir, name)));
    page.on('dialog', (dialog) => dialog.dismiss());
    await press('#pack-new');
    return page;
  }

  // Every element in sight that reaches past either side of a screen of the
  // given width, and each entry's cells in sight, with the label shown before each.
  function layout(page, screenWidth) {
    return page.evaluate((screenWidth) => {
      const seen = (element) => {
        const box = element.getBoundingClientRect();
        return box.width > 0 && box.height > 0 && !element.closest('.visually-hidden');
      };
      const outside = [...document.body.querySelectorAll('*')].filter(seen).filter((element) => {
        const box = element.getBoundingClientRect();
        return box.left < 0 || box.right > screenWidth + 0.5;
      }).map((element) => `${element.localName}#${element.id}.${element.className}: ${element.textContent.slice(0, 40)}`);
      const entries = [...document.querySelectorAll('#listing tbody tr')].map((row) => [...row.cells].filter(seen).map((cell) => {
        const label = getComputedStyle(cell, '::before').content;
        return [label === 'none' ? '' : JSON.parse(label), cell.textContent === '' ? cell.querySelector('button')?.textContent : cell.textContent];
      }));
      return { width: window.innerWidth, scrollWidth: document.documentElement.scrollWidth, outside, entries };
    }, screenWidth);
  }

  const screens = {
    'a phone': { width: 360, height: 640, isMobile: true, hasTouch: true },
    'a desktop': { width: 1280, height: 800 },
  };
  for (const [screen, viewport] of Object.entries(screens)) {
    test(`on ${screen} screen nothing reaches past its sides, and a screenshot of it`, async (t) => {
      const page = await busyPage(t, viewport);
      await page.screenshot({ path: join(webDir, `screenshot-${viewport.width}x${viewport.height}.png`), fullPage: true });
      const { width, scrollWidth, outside, entries } = await layout(page, viewport.width);
      assert.deepEqual({ width, scrollWidth, outside }, { width: viewport.width, scrollWidth: viewport.width, outside: [] });
      assert.equal(entries.length, 3);
      // Each entry in full: name, sizes, ratio, date, time, result, download.
      for (const cells of entries) assert.equal(cells.length, 8, JSON.stringify(cells));
      if (!viewport.isMobile) return;
      // Without a heading above them, a card's values say what they are.
      assert.deepEqual(entries.map((cells) => cells.slice(1, 7).map(([label]) => label)),
        new Array(3).fill(['Raw Size', 'Packed Size', 'Ratio', 'Date', 'Time', 'Test']));
    });
  }
});

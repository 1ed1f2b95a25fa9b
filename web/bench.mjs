// Packing and extracting one generated replay with the native programs, with
// the module under Node, with the module in headless Chromium, and through
// the page itself; and the page's peak memory while it does so.
//   node web/bench.mjs [MEGABYTES]      (default 100; needs build/ and build-web/)
//
// Every figure is the best of five runs over the same bytes, each side in
// one process of its own, in the same run. Native: wall time of the whole
// lappak -a / lapunpak process. Module: the pack() or extract() call alone,
// the bytes already in memory. Page: from the click to the work's end (the
// file read, the hand-over to the worker and back, and the listing
// included). Peak memory: the highest resident set (VmHWM) of the page's
// renderer process, which also runs its worker, in a fresh browser.
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { finishing, launchBrowser, openPage } from './test/browser.mjs';
import { buildDir, loadModule, makeReplay, webDir, withoutDates } from './test/native.mjs';

const megabytes = Number(process.argv[2] ?? 100);
const runs = 5;
const dir = join(webDir, 'bench');
rmSync(dir, { recursive: true, force: true });
spawnSync('mkdir', ['-p', join(dir, 'out')]);

const replay = makeReplay(dir, 'big.rpl', ['--seed', '5', '--bytes', String(megabytes * 1048576)]);
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const mbps = (seconds) => replay.length / 1048576 / seconds;

function best(times) {
  return Math.min(...times);
}

function timeProgram(program, args, before) {
  const times = [];
  for (let run = 0; run < runs; run += 1) {
    before();
    const start = process.hrtime.bigint();
    const done = spawnSync(join(buildDir, program), args, { cwd: dir, stdio: 'ignore' });
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
    if (done.status !== 0) throw new Error(`${program} failed`);
  }
  return best(times);
}

// ---- Native --------------------------------------------------------------------

const nativePack = timeProgram('lappak', ['-a', 'big.lpk', 'big.rpl'], () => rmSync(join(dir, 'big.lpk'), { force: true }));
const nativeExtract = timeProgram('lapunpak', ['big.lpk', 'out/'], () => rmSync(join(dir, 'out', 'big.rpl'), { force: true }));
const archive = readFileSync(join(dir, 'big.lpk'));
if (sha(readFileSync(join(dir, 'out', 'big.rpl'))) !== sha(replay)) throw new Error('native round trip differs');
const archiveSha = sha(withoutDates(archive));

// ---- The module under Node ---------------------------------------------------------

const lpk = await loadModule();
function timeCall(call) {
  const times = [];
  let result;
  for (let run = 0; run < runs; run += 1) {
    const start = process.hrtime.bigint();
    result = call();
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  return { seconds: best(times), result };
}
const nodePack = timeCall(() => lpk.pack([{ name: 'big.rpl', bytes: replay }], null));
const nodeExtract = timeCall(() => lpk.extract(archive, 0));
if (sha(withoutDates(nodePack.result)) !== archiveSha || sha(nodeExtract.result) !== sha(replay)) {
  throw new Error('Node results differ from the native ones');
}

// ---- The module in Chromium ------------------------------------------------------------

const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  // A bare page for the module: the archive page's own policy forbids fetch().
  if (path === '/blank') {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!DOCTYPE html><title>lpk</title>');
    return;
  }
  const file = path.startsWith('/bench/') ? join(dir, path.slice(7)) : join(webDir, path.slice(1) || 'index.html');
  try {
    const body = readFileSync(file);
    const type = file.endsWith('.js') ? 'text/javascript' : file.endsWith('.wasm') ? 'application/wasm' : 'text/html';
    response.writeHead(200, { 'content-type': type });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

let chromium = await launchBrowser();
const { page } = await openPage(chromium.browser, `${origin}/blank`);
const inBrowser = await page.evaluate(async (runCount) => {
  const lpk = await import('/lpk.js');
  await lpk.open();
  const load = async (name) => new Uint8Array(await (await fetch(`/bench/${name}`)).arrayBuffer());
  const replayBytes = await load('big.rpl');
  const archiveBytes = await load('big.lpk');
  const hex = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
    .map((byte) => byte.toString(16).padStart(2, '0')).join('');
  const timed = (call) => {
    let fastest = Infinity;
    let result;
    for (let run = 0; run < runCount; run += 1) {
      const start = performance.now();
      result = call();
      fastest = Math.min(fastest, (performance.now() - start) / 1000);
    }
    return { seconds: fastest, result };
  };
  const packed = timed(() => lpk.pack([{ name: 'big.rpl', bytes: replayBytes }], null));
  const extracted = timed(() => lpk.extract(archiveBytes, 0));
  // The one entry's date and time are the last ten bytes.
  packed.result.fill(0, packed.result.length - 10);
  return {
    pack: packed.seconds, extract: extracted.seconds,
    packedSha: await hex(packed.result), extractedSha: await hex(extracted.result),
  };
}, runs);
if (inBrowser.packedSha !== archiveSha || inBrowser.extractedSha !== sha(replay)) {
  throw new Error('Chromium results differ from the native ones');
}
await chromium.close();
server.close();

// ---- The page, and its peak memory --------------------------------------------------------

// The page's renderer processes among the browser's descendants.
function rendererPeak(rootPid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      const parent = Number(/PPid:\s+(\d+)/.exec(status)[1]);
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      const peak = Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0) * 1024;
      children.set(Number(entry), { parent, renderer: cmdline.includes('--type=renderer'), peak });
    } catch {
      // ended meanwhile
    }
  }
  let peak = 0;
  const within = (pid) => {
    for (let at = pid; at > 1; at = children.get(at)?.parent ?? 0) if (at === rootPid) return true;
    return false;
  };
  for (const [pid, info] of children) if (info.renderer && within(pid)) peak = Math.max(peak, info.peak);
  return peak;
}

// Times the page's work from the click to its end, and keeps the longest
// gap between two frames the page drew meanwhile: the page stays responsive
// while its worker works.
async function clickTimed(tab, selector) {
  await tab.evaluate(() => {
    window.longestFrame = 0;
    let last = performance.now();
    const frame = (now) => {
      window.longestFrame = Math.max(window.longestFrame, now - last);
      last = now;
      if (!window.stopFrames) requestAnimationFrame(frame);
    };
    window.stopFrames = false;
    requestAnimationFrame(frame);
  });
  const start = process.hrtime.bigint();
  await finishing(tab, () => tab.click(selector));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  longestFrame = Math.max(longestFrame, await tab.evaluate(() => { window.stopFrames = true; return window.longestFrame; }));
  return seconds;
}
let longestFrame = 0;

async function pageRun(action) {
  chromium = await launchBrowser();
  const opened = await openPage(chromium.browser, pathToFileURL(join(webDir, 'index.html')).href);
  const result = await action(opened.page);
  result.peak = rendererPeak(chromium.browser.process().pid);
  await chromium.close();
  return result;
}

const pagePack = await pageRun(async (tab) => {
  await (await tab.$('#replay-input')).uploadFile(join(dir, 'big.rpl'));
  const seconds = await clickTimed(tab, '#pack-new');
  const downloaded = await chromium.download(() => tab.click('#download-archive'));
  return { seconds, downloaded };
});
if (sha(withoutDates(pagePack.downloaded.bytes)) !== archiveSha) throw new Error('the page packed other bytes');
const pageExtract = await pageRun(async (tab) => {
  await finishing(tab, async () => (await tab.$('#archive-input')).uploadFile(join(dir, 'big.lpk')));
  let seconds = 0;
  const downloaded = await chromium.download(async () => { seconds = await clickTimed(tab, '#listing tbody button'); });
  return { seconds, downloaded };
});
if (sha(pageExtract.downloaded.bytes) !== sha(replay)) throw new Error('the page extracted other bytes');

// ---- Report ------------------------------------------------------------------------------------

const mb = (bytes) => (bytes / 1048576).toFixed(0);
const row = (what, pack, extract) =>
  `| ${what} | ${pack.toFixed(2)} s, ${mbps(pack).toFixed(1)} MB/s, ${(nativePack / pack).toFixed(2)} | ` +
  `${extract.toFixed(2)} s, ${mbps(extract).toFixed(1)} MB/s, ${(nativeExtract / extract).toFixed(2)} |`;
const report = [
  `Replay: rplgen --seed 5 --bytes ${replay.length} (${mb(replay.length)} MB), packed to ${archive.length} bytes. Best of ${runs}; MB = 2^20 bytes of replay; the ratio is native time / this time.`,
  '',
  '| run | packing | extracting |',
  '| --- | --- | --- |',
  row('native lappak / lapunpak (whole process)', nativePack, nativeExtract),
  row('module under Node (the call)', nodePack.seconds, nodeExtract.seconds),
  row('module in Chromium (the call)', inBrowser.pack, inBrowser.extract),
  row('page in Chromium (click to end)', pagePack.seconds, pageExtract.seconds),
  '',
  `Page peak memory (renderer VmHWM, fresh browser): packing ${mb(pagePack.peak)} MB, extracting ${mb(pageExtract.peak)} MB.`,
  `Longest gap between two frames of the page while its worker packed or extracted: ${longestFrame.toFixed(0)} ms.`,
].join('\n');
console.log(report);
writeFileSync(join(webDir, 'bench.md'), `${report}\n`);
rmSync(dir, { recursive: true, force: true });

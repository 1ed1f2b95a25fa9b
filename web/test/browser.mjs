// Headless Chromium for the page tests: the system's browser driven through
// puppeteer-core, with downloads caught into a directory of the test's own.
import { accessSync, constants, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import puppeteer from 'puppeteer-core';

// CHROMIUM (or PUPPETEER_EXECUTABLE_PATH) when set, else the first chromium on PATH.
export function findChromium() {
  const given = process.env.CHROMIUM ?? process.env.PUPPETEER_EXECUTABLE_PATH;
  if (given) return given;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {
        // not here
      }
    }
  }
  throw new Error('no chromium on PATH; set CHROMIUM to the browser');
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'lpk-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // The sandbox cannot start as root; everyone else keeps it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findChromium(), headless: false, userDataDir: profile, args });
  const downloads = mkdtempSync(join(tmpdir(), 'lpk-downloads-'));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
  const names = new Map();
  const waiting = [];
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state !== 'completed' || waiting.length === 0) return;
    const path = join(downloads, event.guid);
    waiting.shift()({ name: names.get(event.guid), bytes: new Uint8Array(readFileSync(path)) });
  });
  return {
    browser,
    // Runs action and gives back the download it starts: {name, bytes}.
    async download(action) {
      const arrived = new Promise((resolve) => waiting.push(resolve));
      await action();
      return arrived;
    },
    async close() {
      await browser.close();
      for (const dir of [profile, downloads]) if (existsSync(dir)) rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A page of the browser with every request it makes recorded.
export async function openPage(browser, url, viewport = { width: 1100, height: 800 }) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  return { page, requests, errors };
}

// Runs action, which starts one piece of the page's work, and waits until
// that work has finished.
export async function finishing(page, action) {
  const before = await page.evaluate(() => Number(document.body.dataset.finished ?? 0));
  await action();
  await page.waitForFunction((count) => Number(document.body.dataset.finished ?? 0) > count, { timeout: 60000 }, before);
}

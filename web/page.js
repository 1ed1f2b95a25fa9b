// The page: opens an archive, lists and tests it, hands out its replays one
// by one or as a zip, and packs chosen replays into a new archive or into
// the open one. The work itself runs in the worker of worker-bundle.js.
'use strict';

const page = {
  archive: null,   // {name, bytes, file} of the open archive
  entries: [],
  totals: null,    // {rawSize, packedSize, ratio} of the entries
  packed: null,    // {name, bytes, file} of the last archive packed
  replays: [],     // File objects chosen for packing
  busy: false,
};

const $ = (id) => document.getElementById(id);

// ---- The worker ------------------------------------------------------------------

const worker = new Worker(URL.createObjectURL(new Blob([self.lpkWorkerSource], { type: 'text/javascript' })));
const pending = new Map();
let nextCall = 1;

worker.onmessage = ({ data }) => {
  const call = pending.get(data.id);
  if (!call) return;
  if (data.progress) {
    call.onProgress?.(data.progress);
    return;
  }
  pending.delete(data.id);
  if (data.error !== undefined) call.reject(new Error(data.error));
  else call.resolve(data.result);
};

function callWorker(op, args, onProgress) {
  return new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject, onProgress });
    worker.postMessage({ id, op, args });
  });
}

// ---- Feedback ----------------------------------------------------------------------

function showStatus(text) {
  $('error').textContent = '';
  $('status').textContent = text;
}

function showError(text) {
  $('status').textContent = '';
  $('error').textContent = text;
}

function startWork(label) {
  page.busy = true;
  updateButtons();
  $('progress').hidden = false;
  $('progress').value = 0;
  $('progress-text').textContent = label;
}

function showProgress(verb, report) {
  $('progress').value = report.fraction;
  const what = report.name ? ` ${report.name}` : '';
  $('progress-text').textContent = `${verb}${what}… ${Math.floor(report.fraction * 100)}%`;
}

function endWork() {
  page.busy = false;
  // Counts the finished pieces of work, for anyone waiting on one.
  document.body.dataset.finished = String(Number(document.body.dataset.finished ?? 0) + 1);
  $('progress').hidden = true;
  $('progress-text').textContent = '';
  updateButtons();
}

async function work(verb, body) {
  startWork(`${verb}…`);
  try {
    await body((report) => showProgress(verb, report));
  } catch (error) {
    showError(error.message);
  } finally {
    endWork();
  }
}

function updateButtons() {
  const open = page.archive !== null;
  $('test-button').disabled = page.busy || !open;
  $('download-all').disabled = page.busy || !open || page.entries.length === 0;
  $('download-archive').disabled = page.busy || !open;
  $('pack-new').disabled = page.busy || page.replays.length === 0;
  $('pack-into').disabled = page.busy || !open || page.replays.length === 0;
  $('download-packed').disabled = page.busy;
  for (const button of document.querySelectorAll('#listing tbody button')) button.disabled = page.busy;
}

// ---- Downloads -----------------------------------------------------------------------

// A name that is safe to save under on any system.
function safeFileName(name) {
  const cleaned = name.replace(/[\/\\:*?"<>|\x00-\x1f\x7f]/g, '_');
  return cleaned === '' || cleaned === '.' || cleaned === '..' ? '_' : cleaned;
}

// Names for a set of files, each used once: a repeated name gets ~2, ~3...
// A long name keeps its folders, each made safe.
function uniqueNames(names) {
  const used = new Set();
  return names.map((name) => {
    const safe = name.split('/').map(safeFileName).join('/');
    let candidate = safe;
    for (let n = 2; used.has(candidate.toLowerCase()); n += 1) {
      const dot = safe.lastIndexOf('.');
      const named = dot > safe.lastIndexOf('/') + 1;
      candidate = named ? `${safe.slice(0, dot)}~${n}${safe.slice(dot)}` : `${safe}~${n}`;
    }
    used.add(candidate.toLowerCase());
    return candidate;
  });
}

function download(name, bytes, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = safeFileName(name);
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// ---- The listing ------------------------------------------------------------------------

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

// Sizes grouped in thousands the way the page's language writes them.
const sizeFormat = new Intl.NumberFormat(document.documentElement.lang || undefined);
const size = (value) => sizeFormat.format(value);

// The help text's own words, so that hovering over a ratio says the same.
const ratioMeaning = $('ratio-meaning').textContent;

function ratioCell(ratio) {
  const td = cell(`${ratio}%`, 'number ratio');
  td.title = ratioMeaning;
  return td;
}

function two(value) {
  return String(value).padStart(2, '0');
}

// The listing's headings, each also the label of its values where the
// listing is shown as cards.
const columnLabels = [...$('listing').tHead.rows[0].cells].map((heading) => heading.textContent.trim());

// Labels the cells between the name and the download button.
function labelled(cells) {
  cells.forEach((td, column) => {
    if (column > 0 && column < columnLabels.length - 1) td.dataset.label = columnLabels[column];
  });
  return cells;
}

function entryRow(entry, index) {
  const { year, month, day, hour, minute } = entry.stamp;
  const row = document.createElement('tr');
  const name = document.createElement('th');
  name.scope = 'row';
  name.textContent = entry.name;
  row.append(...labelled([name, cell(size(entry.rawSize), 'number'), cell(size(entry.packedSize), 'number'),
    ratioCell(entry.ratio), cell(`${String(year).padStart(4, '0')}-${two(month)}-${two(day)}`),
    cell(`${hour}:${two(minute)}`, 'number'), cell('', 'test')]));
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'plain';
  button.textContent = 'Download';
  button.setAttribute('aria-label', `Download ${entry.name}`);
  button.addEventListener('click', () => downloadEntry(index));
  const actions = cell('');
  actions.append(button);
  row.append(actions);
  return row;
}

function showListing() {
  const table = $('listing');
  const body = table.tBodies[0];
  body.replaceChildren(...page.entries.map(entryRow));
  const { rawSize, packedSize, ratio } = page.totals;
  const totals = document.createElement('tr');
  totals.append(...labelled([cell(`${page.entries.length} files`), cell(size(rawSize), 'number'), cell(size(packedSize), 'number'),
    ratioCell(ratio), cell(''), cell(''), cell(''), cell('')]));
  table.tFoot.replaceChildren(totals);
  table.hidden = false;
  $('listing-help').hidden = false;
  $('archive-name').textContent = `${page.archive.name}: ${page.entries.length} files, ${size(page.archive.bytes.length)} bytes`;
}

// The file box holds the archive the page shows, however it came: chosen,
// dropped or packed.
function holdInFileBox(input, files) {
  const transfer = new DataTransfer();
  for (const file of files) transfer.items.add(file);
  input.files = transfer.files;
}

function showArchive(archive, { entries, totals }) {
  page.archive = archive;
  page.entries = entries;
  page.totals = totals;
  showListing();
  holdInFileBox($('archive-input'), [archive.file]);
  updateButtons();
}

// After a failed open nothing of the archive before it is left to act on.
function closeArchive() {
  page.archive = null;
  page.entries = [];
  page.totals = null;
  const table = $('listing');
  table.hidden = true;
  $('listing-help').hidden = true;
  table.tBodies[0].replaceChildren();
  table.tFoot.replaceChildren();
  $('archive-name').textContent = '';
  $('archive-input').value = '';
  updateButtons();
}

// ---- Actions ------------------------------------------------------------------------------

function openArchive(file) {
  return work('Reading', async () => {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      showArchive({ name: file.name, bytes, file }, await callWorker('list', { archive: bytes, name: file.name }));
    } catch (error) {
      closeArchive();
      throw error;
    }
    showStatus(`Opened ${file.name}.`);
  });
}

function downloadEntry(index) {
  const entry = page.entries[index];
  return work('Extracting', async (onProgress) => {
    const { bytes } = await callWorker('extract', { archive: page.archive.bytes, name: page.archive.name, index }, onProgress);
    download(entry.name, bytes);
    showStatus(`Extracted ${entry.name}.`);
  });
}

function downloadAll() {
  return work('Extracting', async (onProgress) => {
    const { replays } = await callWorker('extractAll', { archive: page.archive.bytes, name: page.archive.name }, onProgress);
    const names = uniqueNames(replays.map((replay) => replay.entry.name));
    const zip = makeZip(replays.map((replay, i) => ({ name: names[i], bytes: replay.bytes, stamp: replay.entry.stamp })));
    download(`${baseName(page.archive.name)}.zip`, zip, 'application/zip');
    showStatus(`Extracted ${replays.length} files into ${baseName(page.archive.name)}.zip.`);
  });
}

function testArchive() {
  return work('Testing', async (onProgress) => {
    const { results } = await callWorker('test', { archive: page.archive.bytes, name: page.archive.name }, onProgress);
    const cells = $('listing').tBodies[0].querySelectorAll('td.test');
    results.forEach((result, i) => {
      cells[i].textContent = result.ok && !result.checked ? 'OK, unchecked' : result.message;
      cells[i].className = `test ${result.ok ? 'good' : 'bad'}`;
    });
    const failed = results.filter((result) => !result.ok).length;
    // A file of an archive without checksums decoded, which is not to say
    // that its bytes are the ones packed.
    const unchecked = results.filter((result) => result.ok && !result.checked).length;
    const note = unchecked === 0 ? '' : ` (${unchecked} unchecked: the archive keeps no checksums for them)`;
    if (failed === 0) showStatus(`Tested ${results.length} files: all OK${note}.`);
    else showError(`Tested ${results.length} files: ${failed} failed${note}.`);
  });
}

function withExtension(name, extension) {
  const last = name.split(/[\/\\]/).pop();
  return last.includes('.') ? name : `${name}${extension}`;
}

// The last archive packed stays on offer whether or not the page shows it.
function offerPacked(archive) {
  page.packed = archive;
  $('packed-name').textContent = `${archive.name}: ${size(archive.bytes.length)} bytes`;
  $('download-packed').textContent = `Download ${archive.name}`;
  $('packed').hidden = false;
}

// A new archive takes the open one's place in the page only when the user
// says so: the open one may be what they are still working on.
function replacesOpenArchive(name) {
  if (page.archive === null) return true;
  return window.confirm(`Show ${name} in place of ${page.archive.name}?\n\n${page.archive.name} itself is not changed, and ${name} can be downloaded either way.`);
}

function packReplays(into) {
  const name = into ? page.archive.name : withExtension($('new-name').value.trim() || 'replays', '.lpk');
  return work('Packing', async (onProgress) => {
    // The files themselves go to the worker, which reads them into the
    // library; a browser tells a file's time but not its mode, so the
    // archive keeps the mode most systems give a new file.
    const replays = page.replays.map((file) => ({
      name: file.name, bytes: file, lastModified: file.lastModified, mode: 0o644,
    }));
    const archive = into ? page.archive.bytes : null;
    const { bytes } = await callWorker('pack', { replays, archive, name }, onProgress);
    const packed = { name, bytes, file: new File([bytes], name, { type: 'application/octet-stream' }) };
    const listing = await callWorker('list', { archive: bytes, name });
    offerPacked(packed);
    if (!into && !replacesOpenArchive(name)) {
      showStatus(`Packed ${replays.length} files into ${name}; ${page.archive.name} stays open. Download ${name} to keep it.`);
      return;
    }
    showArchive(packed, listing);
    showStatus(`Packed ${replays.length} files into ${name}. Download the archive to keep it.`);
  });
}

function chooseReplays(files) {
  page.replays = [...files];
  $('replay-list').replaceChildren(...page.replays.map((file) => {
    const item = document.createElement('li');
    item.textContent = `${file.name} (${size(file.size)} bytes)`;
    return item;
  }));
  updateButtons();
}

// ---- Wiring -----------------------------------------------------------------------------------

$('archive-input').addEventListener('change', (event) => {
  const [file] = event.target.files;
  if (file) openArchive(file);
});
$('replay-input').addEventListener('change', (event) => chooseReplays(event.target.files));
$('test-button').addEventListener('click', testArchive);
$('download-all').addEventListener('click', downloadAll);
$('download-archive').addEventListener('click', () => download(page.archive.name, page.archive.bytes));
$('download-packed').addEventListener('click', () => download(page.packed.name, page.packed.bytes));
$('pack-new').addEventListener('click', () => packReplays(false));
$('pack-into').addEventListener('click', () => packReplays(true));

// A dropped .lpk opens; dropped replays are chosen for packing.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  if (page.busy) return;
  const files = [...event.dataTransfer.files];
  const archive = files.find((file) => /\.lpk$/i.test(file.name));
  const replays = files.filter((file) => !/\.lpk$/i.test(file.name));
  if (archive) openArchive(archive);
  if (replays.length) {
    chooseReplays(replays);
    holdInFileBox($('replay-input'), replays);
  }
});

$('ratio-heading').title = ratioMeaning;
updateButtons();

// The archive library for JavaScript: lists, tests, extracts and packs
// .lpk archives held in memory, with the same bytes and messages as the
// programs. An ES module for the page (through its worker) and for Node.
//
//   await open()                        loads lpk.wasm (beside this file)
//   list(archive, options)              [{name, storedName, rawSize, packedSize, ratio, date,
//                                        stamp, mtime, mode, checksum}]
//   extract(archive, nameOrIndex, options)  the replay as a Uint8Array
//   test(archive, options)              [{name, ok, message}]
//   pack([{name, bytes, lastModified, mode}], archive, options)  the new archive as a Uint8Array
//                                       (in a worker, bytes may be a Blob or File)
//   ratio(rawSize, packedSize)          the listing's ratio of two sizes
//
// options: name, the archive's file name in messages (default "archive.lpk");
// onProgress({entry, name, percent, fraction}); for pack, date, the Date the
// new entries are stamped with in local time (default now), and extend,
// which gives a new archive the block of long names, file times, modes
// and checksums (lastModified in milliseconds, as a File has it, and
// mode then kept for each replay).
//
// An entry's name is its long name where the archive keeps one, else its
// stored 8.3 name (storedName); mtime (a Date) and mode are null, and
// checksum false, where it keeps none. Every extraction and test checks
// the checksums: a replay that fails them is never handed out.
//
// A failure throws an Error whose message is the programs' "ERROR : " text.

let compiled = null;  // the WebAssembly.Module, compiled once
let live = null;   // of the current instance; null after a trap or a large call
let progress = null;  // the handler of the call being made

// After a call leaves this much memory behind, the instance is dropped so
// that the memory goes back; the next call starts a fresh one.
const kKeptMemory = 64 << 20;
const kDefaultName = 'archive.lpk';
const kFields = {
  rawSize: 0, packedSize: 1, year: 2, month: 3, day: 4, hour: 5, minute: 6, hasExtras: 7, mode: 8, hasChecksums: 9,
};
const kBlocks = ['none', 'current', 'stale'];

// Loads and compiles the library. source: nothing (lpk.wasm beside this
// module), a URL or path, the bytes, or a compiled WebAssembly.Module.
export async function open(source) {
  if (compiled === null) compiled = await compileFrom(source ?? new URL('lpk.wasm', import.meta.url));
  instantiate();
}

async function compileFrom(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  const url = source instanceof URL ? source : new URL(String(source), import.meta.url);
  if (url.protocol === 'file:' && globalThis.process?.versions?.node) {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Loading ${url}: ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

// The library is linked whole, its code for files and signals too, which
// never runs here: the module works on bytes in memory. Every system call
// that code imports answers that there is no such system (ENOSYS, 52 in
// WASI's numbers and the C library's alike); only the clock, the empty
// environment and the exit are real.
const kNoSystem = 52;

function systemCalls(instance) {
  const view = () => new DataView(instance.exports.memory.buffer);
  return {
    clock_time_get: (clock, precision, at) => {
      view().setBigUint64(at >>> 0, BigInt(Date.now()) * 1000000n, true);
      return 0;
    },
    environ_sizes_get: (count, size) => {
      view().setUint32(count >>> 0, 0, true);
      view().setUint32(size >>> 0, 0, true);
      return 0;
    },
    environ_get: () => 0,
    proc_exit: (code) => { throw new WebAssembly.RuntimeError(`exit ${code}`); },
  };
}

function importsFor(instance) {
  const given = {
    env: {
      lpk_progress: (index, percent) => progress?.(index, percent),
      emscripten_notify_memory_growth: () => {},
    },
    wasi_snapshot_preview1: systemCalls(instance),
  };
  for (const { module, name, kind } of WebAssembly.Module.imports(compiled)) {
    if (kind !== 'function' || given[module]?.[name]) continue;
    given[module] ??= {};
    given[module][name] = module === 'env' ? () => -kNoSystem : () => kNoSystem;
  }
  return given;
}

function instantiate() {
  const instance = { exports: null };
  instance.exports = new WebAssembly.Instance(compiled, importsFor(instance)).exports;
  instance.exports._initialize();
  live = instance.exports;
}

function library() {
  if (compiled === null) throw new Error('lpk: call open() first');
  if (live === null) instantiate();
  return live;
}

// Runs one call on the library. A trap (the only one the library can hit is
// running out of memory) leaves the instance unusable, so it is dropped.
function run(body) {
  const lib = library();
  try {
    return body(lib);
  } catch (error) {
    if (error instanceof WebAssembly.RuntimeError) {
      live = null;
      throw new Error('ERROR : Memory allocation failure');
    }
    throw error;
  } finally {
    progress = null;
    if (live !== null && live.memory.buffer.byteLength > kKeptMemory) live = null;
  }
}

// ---- Memory -------------------------------------------------------------------

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function heap(lib) {
  return new Uint8Array(lib.memory.buffer);
}

// A Blob (a File the user chose) is read straight into the library's memory
// a piece at a time, so that a large replay is never held twice.
const kBlobPiece = 8 << 20;

function sizeOf(bytes) {
  return bytes instanceof Uint8Array ? bytes.length : bytes.size;
}

function copyIn(lib, bytes) {
  const size = sizeOf(bytes);
  const pointer = lib.malloc(Math.max(size, 1)) >>> 0;
  if (pointer === 0) throw new Error('ERROR : Memory allocation failure');
  if (bytes instanceof Uint8Array) {
    heap(lib).set(bytes, pointer);
    return pointer;
  }
  const reader = new FileReaderSync();
  for (let at = 0; at < size; at += kBlobPiece) {
    const piece = reader.readAsArrayBuffer(bytes.slice(at, Math.min(at + kBlobPiece, size)));
    heap(lib).set(new Uint8Array(piece), pointer + at);
  }
  return pointer;
}

function withBytes(lib, bytes, body) {
  const pointer = copyIn(lib, bytes);
  try {
    return body(pointer);
  } finally {
    lib.free(pointer);
  }
}

function withText(lib, text, body) {
  return withBytes(lib, encoder.encode(`${text}\0`), body);
}

function readText(lib, pointer) {
  const bytes = heap(lib);
  let end = pointer >>> 0;
  while (bytes[end] !== 0) end += 1;
  return decoder.decode(bytes.subarray(pointer >>> 0, end));
}

function failure(lib) {
  return new Error(readText(lib, lib.lpk_message()));
}

function takeResult(lib) {
  const pointer = lib.lpk_result_data() >>> 0;
  const bytes = heap(lib).slice(pointer, pointer + (lib.lpk_result_size() >>> 0));
  lib.lpk_result_free();
  return bytes;
}

// Bytes as a Uint8Array; a Blob stays a Blob where it can be read at once
// (in a worker).
function asBytes(data, what) {
  if (data instanceof Uint8Array) return data;
  if (globalThis.Blob && data instanceof Blob && globalThis.FileReaderSync) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError(`lpk: ${what} must be bytes`);
}

// ---- Progress -------------------------------------------------------------------

// Reports progress over a run of items of known sizes: each report names the
// item and its percent, and the fraction of all the bytes done so far.
function tracker(onProgress, items) {
  if (typeof onProgress !== 'function') return { show() {}, finish() {} };
  const total = items.reduce((sum, item) => sum + Math.max(item.size, 1), 0);
  const done = new Array(items.length).fill(0);
  let doneUnits = 0;  // bytes times percent, kept whole so that the end is exactly 1
  const show = (index, percent) => {
    const clamped = Math.min(Math.max(Math.trunc(percent), 0), 100);
    const item = items[index];
    const weight = Math.max(item.size, 1);
    doneUnits += weight * (clamped - done[index]);
    done[index] = clamped;
    onProgress({ entry: index, name: item.name, percent: clamped, fraction: doneUnits / (total * 100) });
  };
  return {
    show,
    finish(index) { if (done[index] < 100) show(index, 100); },
  };
}

// ---- Reading ------------------------------------------------------------------------

// Reads the directory into the library; the entry count.
function readDirectory(lib, pointer, size, name, forExtraction) {
  return withText(lib, name, (namePointer) => {
    const count = lib.lpk_read_directory(pointer, size, namePointer, forExtraction ? 1 : 0);
    if (count < 0) throw failure(lib);
    return count;
  });
}

function entryAt(lib, index) {
  const field = (key) => lib.lpk_entry_field(index, kFields[key]);
  const stamp = { year: field('year'), month: field('month'), day: field('day'), hour: field('hour'), minute: field('minute') };
  const rawSize = field('rawSize');
  const packedSize = field('packedSize');
  const extras = field('hasExtras') !== 0;
  return {
    name: readText(lib, lib.lpk_entry_long_name(index)),
    storedName: readText(lib, lib.lpk_entry_name(index)),
    rawSize,
    packedSize,
    ratio: lib.lpk_listing_ratio(rawSize, packedSize),
    date: new Date(stamp.year, stamp.month - 1, stamp.day, stamp.hour, stamp.minute),
    stamp,
    mtime: extras ? new Date(lib.lpk_entry_mtime(index)) : null,
    mode: extras && field('mode') !== 0 ? field('mode') : null,
    checksum: field('hasChecksums') !== 0,
  };
}

function entries(lib, count) {
  return Array.from({ length: count }, (_, index) => entryAt(lib, index));
}

// Runs body with the archive in the library's memory and its directory read.
function withArchive(archive, options, forExtraction, body) {
  const bytes = asBytes(archive, 'the archive');
  return run((lib) => withBytes(lib, bytes, (pointer) => {
    const count = readDirectory(lib, pointer, bytes.length, options.name ?? kDefaultName, forExtraction);
    return body(lib, count);
  }));
}

// What the archive keeps beside its entries: 'none', 'current' (long
// names, times, modes, checksums) or 'stale' (a block that no longer
// describes the entries, trusted for nothing).
export function block(archive, options = {}) {
  return withArchive(archive, options, false, (lib) => kBlocks[lib.lpk_archive_block()] ?? 'none');
}

export function list(archive, options = {}) {
  return withArchive(archive, options, false, (lib, count) => {
    const found = entries(lib, count);
    options.onProgress?.({ entry: -1, name: '', percent: 100, fraction: 1 });
    return found;
  });
}

function findEntry(lib, wanted, count) {
  if (typeof wanted === 'number') {
    if (!Number.isInteger(wanted) || wanted < 0 || wanted >= count) {
      throw new RangeError(`lpk: no entry at index ${wanted}`);
    }
    return wanted;
  }
  const index = withText(lib, wanted, (namePointer) => lib.lpk_find_entry(namePointer));
  if (index < 0) throw failure(lib);
  return index;
}

// The replay of the entry named (the first entry of that stored name, found
// without regard to case) or at the index of the listing.
export function extract(archive, nameOrIndex, options = {}) {
  return withArchive(archive, options, true, (lib, count) => {
    const index = findEntry(lib, nameOrIndex, count);
    const entry = entryAt(lib, index);
    const items = [];
    items[index] = { name: entry.name, size: entry.rawSize };
    const meter = tracker(options.onProgress, items);
    progress = meter.show;
    if (lib.lpk_extract(index) !== 0) throw failure(lib);
    meter.finish(index);
    return takeResult(lib);
  });
}

// Decodes every entry: each comes back whole (ok, message "OK") or not
// (message the "ERROR : " text of the stage that failed).
export function test(archive, options = {}) {
  return withArchive(archive, options, true, (lib, count) => {
    const found = entries(lib, count);
    const meter = tracker(options.onProgress, found.map((entry) => ({ name: entry.name, size: entry.rawSize })));
    return found.map((entry, index) => {
      progress = meter.show;
      const ok = lib.lpk_test_entry(index) === 0;
      meter.finish(index);
      return { name: entry.name, ok, checked: ok && entry.checksum, message: ok ? 'OK' : readText(lib, lib.lpk_message()) };
    });
  });
}

// ---- Packing ----------------------------------------------------------------------

// Packs the replays into a new archive, or into a copy of the given one by
// the packer's rules: a replay whose stored name is an entry's is packed in
// that entry's place, the others are appended in order. A replay that would
// not come back byte for byte is refused with the reason.
export function pack(replays, archive, options = {}) {
  const given = replays.map(({ name, bytes, lastModified, mode }) => ({
    name: String(name), bytes: asBytes(bytes, name), lastModified: lastModified ?? -1, mode: mode ?? 0,
  }));
  const old = archive == null ? null : asBytes(archive, 'the archive');
  const date = options.date ?? new Date();
  const meter = tracker(options.onProgress, given.map((replay) => ({ name: replay.name, size: sizeOf(replay.bytes) })));
  return run((lib) => {
    const oldPointer = old === null ? 0 : copyIn(lib, old);
    try {
      withText(lib, options.name ?? kDefaultName, (namePointer) =>
        lib.lpk_pack_start(oldPointer, old === null ? 0 : old.length, namePointer, date.getFullYear(),
          date.getMonth() + 1, date.getDate(), date.getHours(), date.getMinutes(), options.extend ? 1 : 0));
      for (const replay of given) {
        const bytesPointer = copyIn(lib, replay.bytes);
        withText(lib, replay.name, (namePointer) =>
          lib.lpk_pack_replay(namePointer, bytesPointer, sizeOf(replay.bytes), replay.lastModified, replay.mode));
      }
      progress = meter.show;
      if (lib.lpk_pack_finish() !== 0) throw failure(lib);
      given.forEach((_, index) => meter.finish(index));
      return takeResult(lib);
    } finally {
      if (oldPointer !== 0) lib.free(oldPointer);
    }
  });
}

export function ratio(rawSize, packedSize) {
  return run((lib) => lib.lpk_listing_ratio(rawSize, packedSize));
}

// The page's worker: runs the library away from the page, so that a long
// packing never freezes it, and reports progress as it goes. It is started
// from worker-bundle.js, which puts the library and its WebAssembly in
// front of this file.
'use strict';

function lpkWasmBytes() {
  const text = atob(lpkWasmBase64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// Compiled as soon as the worker starts, while the user picks a file.
const lpkReady = open(lpkWasmBytes());

const lpkOperations = {
  list: ({ archive, name }) => {
    const entries = list(archive, { name });
    const raw = entries.reduce((sum, entry) => sum + entry.rawSize, 0);
    const packed = entries.reduce((sum, entry) => sum + entry.packedSize, 0);
    return { entries, totals: { rawSize: raw, packedSize: packed, ratio: ratio(raw, packed) } };
  },
  test: ({ archive, name }, onProgress) => ({ results: test(archive, { name, onProgress }) }),
  extract: ({ archive, name, index }, onProgress) => ({ bytes: extract(archive, index, { name, onProgress }) }),
  extractAll: ({ archive, name }, onProgress) => {
    const entries = list(archive, { name });
    const total = entries.reduce((sum, entry) => sum + Math.max(entry.rawSize, 1), 0);
    let before = 0;
    const replays = entries.map((entry, index) => {
      const weight = Math.max(entry.rawSize, 1);
      const bytes = extract(archive, index, {
        name,
        onProgress: (report) => onProgress({ ...report, fraction: (before + weight * report.percent / 100) / total }),
      });
      before += weight;
      return { entry, bytes };
    });
    return { replays };
  },
  pack: ({ replays, archive, name }, onProgress) => ({ bytes: pack(replays, archive, { name, onProgress, extend: true }) }),
};

function transferables(result) {
  if (result.bytes) return [result.bytes.buffer];
  if (result.replays) return result.replays.map((replay) => replay.bytes.buffer);
  return [];
}

self.onmessage = async ({ data }) => {
  const { id, op, args } = data;
  try {
    await lpkReady;
    let last = -1;
    const onProgress = (report) => {
      // A report for each whole percent of the work is plenty for a bar.
      const step = Math.floor(report.fraction * 100);
      if (step === last) return;
      last = step;
      self.postMessage({ id, progress: report });
    };
    const result = lpkOperations[op](args, onProgress);
    self.postMessage({ id, result }, transferables(result));
  } catch (error) {
    self.postMessage({ id, error: error.message });
  }
};

// Update delivery workload, identical for the shell and the bare baseline:
// begin, one chunk per piece, install, all through window.__VELKO_SHELL__.invoke.
// Where the page API can listen (the shell), the page also listens to the
// progress event as a real panel does and counts the deliveries; the bare
// baseline has no events, so that cost is the shell's alone. The driver
// (bench/update_delivery.py) defines VELKO_BENCH_CONFIG before this script,
// samples the program's memory and main-thread time (and clears the lag
// probe's samples) when the "ready" report arrives, and reads the "delivery"
// report, whose upload_from_ms and upload_to_ms (wall clock, as the lag probe
// reads it) bound the upload, from begin to the last chunk's answer.
(function () {
  'use strict';
  const config = window.VELKO_BENCH_CONFIG;
  const MiB = 1024 * 1024;

  function report(data) {
    return fetch('/report', { method: 'POST', body: JSON.stringify(data) });
  }
  function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }

  // Base64 text of `bytes` pseudo-random bytes, built once outside the timed
  // part; the driver regenerates the same bytes to check the stored file.
  function base64Piece(bytes) {
    const raw = new Uint8Array(bytes);
    let seed = 12345;
    for (let i = 0; i < bytes; i++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      raw[i] = seed >>> 24;
    }
    let binary = '';
    const step = 0x8000;
    for (let i = 0; i < bytes; i += step) binary += String.fromCharCode.apply(null, raw.subarray(i, i + step));
    return btoa(binary);
  }

  // The page's clock on the wall clock's scale, in milliseconds.
  const wallOffset = typeof performance.timeOrigin === 'number' ? performance.timeOrigin : Date.now() - performance.now();

  function quantile(sorted, q) { return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]; }

  async function run() {
    const shell = window.__VELKO_SHELL__;
    if (!shell || typeof shell.invoke !== 'function') throw 'no page API in this document';
    const pieceBytes = config.piece_mib * MiB;
    const totalBytes = config.total_mib * MiB;
    const pieces = totalBytes / pieceBytes;
    const text = base64Piece(pieceBytes);

    let events = 0;
    let lastEvent = null;
    if (config.listen && typeof shell.listen === 'function') {
      await shell.listen('velko://update-progress', function (e) { events++; lastEvent = e.payload; });
    }
    for (let i = 0; i < config.warmup; i++) await shell.invoke('core:app|name', {});
    await report({ kind: 'ready' });
    // The driver samples the idle program now.
    await sleep(config.settle_ms);

    const rounds = [];
    const start = performance.now();
    await shell.invoke('velko_update_begin', { filename: config.filename, total: totalBytes });
    const chunkStart = performance.now();
    let answer = null;
    for (let i = 0; i < pieces; i++) {
      const t = performance.now();
      answer = await shell.invoke('velko_update_chunk', { data: text });
      rounds.push(performance.now() - t);
    }
    const chunkEnd = performance.now();
    let installed = null;
    if (config.install) installed = await shell.invoke('velko_update_install', {});
    const end = performance.now();
    // The last events may trail the last answers; they are counted, not timed.
    const deadline = performance.now() + 500;
    while (config.listen && typeof shell.listen === 'function' && events < pieces && performance.now() < deadline) await sleep(5);
    // A figure for a shell that dropped or refused pieces would be worthless.
    if (!shell.bare && answer !== totalBytes) throw 'the shell received ' + answer + ' of ' + totalBytes + ' bytes';

    const sorted = rounds.slice().sort(function (a, b) { return a - b; });
    return {
      kind: 'delivery', bare: shell.bare === true, pieces: pieces, piece_bytes: pieceBytes, total_bytes: totalBytes,
      piece_text_chars: text.length, received: answer, installed: installed,
      delivery_ms: end - start, chunks_ms: chunkEnd - chunkStart,
      upload_ms: chunkEnd - start, upload_from_ms: wallOffset + start, upload_to_ms: wallOffset + chunkEnd,
      piece_p50_ms: quantile(sorted, 0.5), piece_p95_ms: quantile(sorted, 0.95), piece_max_ms: sorted[sorted.length - 1],
      events: events, last_event: lastEvent,
    };
  }

  window.addEventListener('load', function () {
    run().then(report, function (error) { report({ kind: 'delivery-error', error: String(error) }); });
  });
})();

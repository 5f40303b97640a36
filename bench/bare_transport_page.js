// Transport workload, identical for the bare baseline and the shell: both
// pages call window.__VELKO_SHELL__.invoke. The driver defines
// VELKO_BENCH_CONFIG before this script and reads the report it posts.
(function () {
  'use strict';
  const config = window.VELKO_BENCH_CONFIG;
  const MiB = 1024 * 1024;

  function report(data) {
    return fetch('/report', { method: 'POST', body: JSON.stringify(data) });
  }

  // Base64 text of `bytes` pseudo-random bytes, built once outside the timed part.
  function base64Piece(bytes) {
    const raw = new Uint8Array(bytes);
    let seed = 12345;
    for (let i = 0; i < bytes; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      raw[i] = seed >>> 24;
    }
    let binary = '';
    const step = 0x8000;
    for (let i = 0; i < bytes; i += step) {
      binary += String.fromCharCode.apply(null, raw.subarray(i, i + step));
    }
    return btoa(binary);
  }

  // The page clock is coarse (about a millisecond), so single calls are not
  // timed: calls are timed in batches and the spread is over batch means.
  async function latency(shell) {
    for (let i = 0; i < config.warmup; i++) await shell.invoke(config.latency_command, {});
    const batch = config.batch;
    const means = [];
    const start = performance.now();
    for (let done = 0; done < config.calls; done += batch) {
      const t = performance.now();
      for (let i = 0; i < batch; i++) await shell.invoke(config.latency_command, {});
      means.push((performance.now() - t) / batch);
    }
    const elapsed = performance.now() - start;
    means.sort(function (a, b) { return a - b; });
    const at = function (q) { return means[Math.min(means.length - 1, Math.floor(q * means.length))]; };
    return { calls: means.length * batch, batch: batch, total_ms: elapsed, mean_ms: elapsed / (means.length * batch),
             batch_p50_ms: at(0.5), batch_p95_ms: at(0.95), batch_max_ms: means[means.length - 1] };
  }

  async function throughput(shell, pieceMiB) {
    const pieceBytes = pieceMiB * MiB;
    const totalBytes = config.total_mib * MiB;
    const text = base64Piece(pieceBytes);
    await shell.invoke(config.begin_command, { filename: 'bench-' + pieceMiB + 'mib.deb', total: totalBytes });
    let answer = null;
    const start = performance.now();
    for (let sent = 0; sent < totalBytes; sent += pieceBytes) {
      answer = await shell.invoke(config.chunk_command, { data: text });
    }
    const elapsed = performance.now() - start;
    // The shell answers the running count of decoded bytes; a figure for a
    // shell that dropped or refused pieces would be worthless.
    if (!shell.bare && answer !== totalBytes) throw 'the shell received ' + answer + ' of ' + totalBytes + ' bytes';
    return { piece_mib: pieceMiB, total_mib: config.total_mib, pieces: totalBytes / pieceBytes,
             total_ms: elapsed, mib_per_s: config.total_mib / (elapsed / 1000) };
  }

  async function run() {
    const shell = window.__VELKO_SHELL__;
    if (!shell || typeof shell.invoke !== 'function') throw 'no page API in this document';
    const result = { kind: 'bench', bare: shell.bare === true, latency: await latency(shell), throughput: [] };
    for (const piece of config.pieces_mib) result.throughput.push(await throughput(shell, piece));
    return result;
  }

  window.addEventListener('load', function () {
    run().then(report, function (error) { report({ kind: 'bench-error', error: String(error) }); });
  });
})();

// Benchmark: making the body of a sign request for a 24 MiB document in headless Chromium, the
// client's way (Base64 in 3 MiB pieces into a Blob) against the plain way in the same run (the
// whole file as one array, one binary string, one btoa, one JSON.stringify). Prints each figure
// and the ratio client / plain: time, the longest task that blocked the page, and the JavaScript
// heap still held by the finished body. Median of five runs each.
//   node web/bench/base64_bench.mjs [other piece sizes in bytes, multiples of 3, to compare]
import path from 'node:path';

import {findChromium, freePort, repoRoot, serveWeb} from '../../tests/web/helper_fixture.mjs';

const {chromium} = await import(path.join(repoRoot, 'web/node_modules/playwright-core/index.mjs'));
const executablePath = findChromium();
if (!executablePath) {
  console.log('Chromium is not installed');
  process.exit(0);
}

const port = await freePort();
const server = await serveWeb(port);
const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--enable-precise-memory-info', '--js-flags=--expose-gc'],
});
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${port}/demo/?helper=http://127.0.0.1:1`);

const run = (way) =>
  page.evaluate(async (way) => {
    const m = await import('/dokel-helper.js');
    const size = 24 * 1024 * 1024 - 4096;
    let bytes = new Uint8Array(size);
    for (let i = 0; i < size; ++i) bytes[i] = (i * 31) & 0xff;
    const file = new Blob([bytes]);
    bytes = null;
    globalThis.gc();
    let longest = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
    });
    observer.observe({type: 'longtask'});
    const started = performance.now();
    let body;
    if (way.startsWith('client')) {
      const pieceBytes = way === 'client' ? m.ENCODE_PIECE_BYTES : Number(way.slice(7));
      const {blob} = await m.encodeBase64ToBlob(file, {pieceBytes});
      body = new Blob(['{"contentXmlBase64":"', blob, '","slotId":1}']);
    } else {
      const whole = new Uint8Array(await file.arrayBuffer());
      const parts = [];
      for (let i = 0; i < whole.length; i += 0x8000) {
        parts.push(String.fromCharCode.apply(null, whole.subarray(i, i + 0x8000)));
      }
      body = JSON.stringify({contentXmlBase64: btoa(parts.join('')), slotId: 1});
    }
    const elapsed = performance.now() - started;
    // Long tasks are reported after they end: one more turn lets the last one arrive.
    await new Promise((resolve) => setTimeout(resolve, 50));
    observer.disconnect();
    globalThis.gc();
    const heapWithBody = performance.memory.usedJSHeapSize;
    const bodySize = typeof body === 'string' ? body.length : body.size;
    body = null;
    globalThis.gc();
    const heapHeld = heapWithBody - performance.memory.usedJSHeapSize;
    return {elapsed, longest, heapHeld, bodySize};
  }, way);

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ways = ['client', 'plain', ...process.argv.slice(2).map((n) => `client-${n}`)];
const figures = Object.fromEntries(ways.map((w) => [w, []]));
for (let i = 0; i < 5; ++i) {
  for (const way of ways) figures[way].push(await run(way));
}
const summary = {};
for (const way of ways) {
  summary[way] = {
    ms: median(figures[way].map((f) => f.elapsed)),
    longestTaskMs: median(figures[way].map((f) => f.longest)),
    heapMiB: median(figures[way].map((f) => f.heapHeld)) / 1048576,
  };
}
console.log(`body of a 24 MiB document: ${figures.client[0].bodySize} bytes`);
for (const [key, label] of [['ms', 'time'], ['longestTaskMs', 'longest blocking task'], ['heapMiB', 'JS heap held by the body']]) {
  const c = summary.client[key];
  const p = summary.plain[key];
  console.log(`${label}: client ${c.toFixed(1)}, plain ${p.toFixed(1)}, ratio ${(c / Math.max(p, 0.001)).toFixed(2)}`);
  for (const way of ways.slice(2)) console.log(`  ${way}: ${summary[way][key].toFixed(1)}`);
}
await browser.close();
server.close();

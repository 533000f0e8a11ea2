// Node worker_threads on the pattern of realm_messages_bench: 100,000 small messages per run
// in windows of 1,000 with one acknowledgement per window, to the worker and to its parent.
// Run with `node bench/realm_messages_reference.js [runs]`; prints messages per second. With
// "serve" it answers rounds on request between the bench's own (reference_rounds.h): it says
// {"ready": true}, then to each line "toWorker" or "toParent" runs one round and answers
// {"ms": [its milliseconds]}; any other line is an error.
'use strict';
const { Worker, isMainThread, parentPort } = require('worker_threads');

const MESSAGES = 100000;
const WINDOW = 1000;

if (!isMainThread) {
  let got = 0, sent = 0;
  const window = () => { for (let i = 0; i < WINDOW; i++) parentPort.postMessage({ i: sent++ }); };
  parentPort.on('message', (data) => {
    if (data === 'go') { sent = 0; window(); return; }
    if (data === 'ack') { if (sent < MESSAGES) window(); return; }
    if (++got % WINDOW === 0) parentPort.postMessage('ack');
  });
} else {
  const worker = new Worker(__filename);
  let sent = 0, got = 0, finish = null;
  const window = () => { for (let i = 0; i < WINDOW; i++) worker.postMessage({ i: sent++ }); };
  worker.on('message', (data) => {
    if (data === 'ack') { if (sent < MESSAGES) window(); else finish(); return; }
    if (++got % WINDOW === 0) { if (got === MESSAGES) finish(); else worker.postMessage('ack'); }
  });
  const toWorker = () => new Promise((done) => { finish = done; sent = 0; window(); });
  const toParent = () => new Promise((done) => { finish = done; got = 0; worker.postMessage('go'); });

  const measure = async (name, run, runs) => {
    await run();  // warm up
    const times = [];
    for (let r = 0; r < runs; r++) {
      const began = process.hrtime.bigint();
      await run();
      times.push(Number(process.hrtime.bigint() - began) / 1e9);
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    console.log(`${name}: ${(MESSAGES / median / 1000).toFixed(0)} k messages/s (median of ${runs})`);
  };
  const serve = async () => {
    await toWorker();  // warm up
    await toParent();
    process.stdout.write('{"ready": true}\n');
    const rounds = { toWorker, toParent };
    const lines = require('readline').createInterface({ input: process.stdin });
    for await (const line of lines) {
      const run = rounds[line.trim()];
      if (!run) {
        process.stderr.write(`not a round: "${line}"\n`);
        process.exit(2);
      }
      const began = process.hrtime.bigint();
      await run();
      process.stdout.write(JSON.stringify({ ms: [Number(process.hrtime.bigint() - began) / 1e6] }) + '\n');
    }
    await worker.terminate();
  };
  if (process.argv[2] === 'serve') return void serve();
  (async () => {
    const runs = Number(process.argv[2]) || 10;
    await measure('postMessage to the worker', toWorker, runs);
    await measure('postMessage to the parent', toParent, runs);
    await worker.terminate();
  })();
}

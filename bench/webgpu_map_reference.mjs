// Node's `webgpu` package (Dawn) on the steps of webgpu_map_bench: copy 256 bytes into a
// mappable buffer, submit, await mapAsync for reading, read the range, unmap; 100 per run.
// Run with `node bench/webgpu_map_reference.mjs [runs]` (VK_ICD_FILENAMES naming the same
// Vulkan driver as the bench); prints the median time of one round trip. webgpu_map_bench runs
// it itself with "serve", a round after each of its own.
import { create, globals } from '../third_party/webgpu@0.6.2/index.js';

Object.assign(globalThis, globals);
const ROUND_TRIPS = 100;

const gpu = create([]);
const adapter = await gpu.requestAdapter();
if (!adapter) throw new Error('no adapter');
const device = await adapter.requestDevice();
const source = device.createBuffer({ size: 256, usage: GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
device.queue.writeBuffer(source, 0, new Uint32Array(64).fill(7));
const readback = device.createBuffer({ size: 256, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });

const roundTrips = async (n) => {
  let sum = 0;
  for (let i = 0; i < n; i++) {
    const encoder = device.createCommandEncoder();
    encoder.copyBufferToBuffer(source, 0, readback, 0, 256);
    device.queue.submit([encoder.finish()]);
    await readback.mapAsync(GPUMapMode.READ);
    sum += new Uint32Array(readback.getMappedRange())[0];
    readback.unmap();
  }
  if (sum !== 7 * n) throw new Error(`read ${sum}`);
};

await roundTrips(10);  // warm up
if (process.argv[2] === 'serve') {
  // Rounds on request between the bench's own (reference_rounds.h): {"ready": true}, then to
  // each line with a count n, n round trips and {"ms": [their total milliseconds]}.
  process.stdout.write('{"ready": true}\n');
  const lines = (await import('node:readline')).createInterface({ input: process.stdin });
  for await (const line of lines) {
    const n = parseInt(line, 10);
    if (!(n > 0) || String(n) !== line.trim()) {
      process.stderr.write(`not a round-trip count: "${line}"\n`);
      process.exit(2);
    }
    const began = process.hrtime.bigint();
    await roundTrips(n);
    process.stdout.write(JSON.stringify({ ms: [Number(process.hrtime.bigint() - began) / 1e6] }) + '\n');
  }
  device.destroy();
  process.exit(0);
}
const runs = Number(process.argv[2]) || 10;
const times = [];
for (let r = 0; r < runs; r++) {
  const began = process.hrtime.bigint();
  await roundTrips(ROUND_TRIPS);
  times.push(Number(process.hrtime.bigint() - began) / 1e6 / ROUND_TRIPS);
}
times.sort((a, b) => a - b);
console.log(`buffer map round trip: ${times[Math.floor(runs / 2)].toFixed(3)} ms (median of ${runs} runs of ${ROUND_TRIPS})`);
device.destroy();
process.exit(0);

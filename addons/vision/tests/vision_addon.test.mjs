// The vision addon as the node host's scripts use it, loaded into the machine's node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync, spawnSync } from 'node:child_process';

const require = createRequire(import.meta.url);
const addon = require(process.env.TARVO_VISION_ADDON);

function image(...args) {
  return new Uint8Array(execFileSync(process.env.TARVO_VISION_IMAGE_TOOL, args.map(String), { maxBuffer: 1 << 26 }));
}

const DETECT_ERROR = 'Barcode detection requires valid RGBA image bytes and dimensions.';
const RECOGNIZE_ERROR = 'Text recognition requires valid RGBA image bytes, dimensions and orientation.';
const SETTINGS_ERROR = 'Text recognition settings must be a json object.';

test('exports three fixed, named functions', () => {
  assert.deepEqual(Object.getOwnPropertyNames(addon).sort(), ['barcodeFormats', 'detectBarcodes', 'recognizeText']);
  for (const name of Object.getOwnPropertyNames(addon)) {
    const d = Object.getOwnPropertyDescriptor(addon, name);
    assert.equal(typeof d.value, 'function');
    assert.equal(d.value.name, name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false]);
  }
});

test('barcodeFormats lists every supported format in plain order and ignores arguments', () => {
  const all = ['aztec', 'code_128', 'code_39', 'code_93', 'data_matrix', 'ean_13', 'ean_8', 'itf', 'pdf417',
    'qr_code', 'upc_e'];
  assert.deepEqual(addon.barcodeFormats(), all);
  assert.deepEqual(addon.barcodeFormats('ignored', 1), all);
});

// Bad arguments shared by both buffer functions: [label, buffer, width, height].
const px = new Uint8Array(4 * 3 * 4);
const badBuffers = [
  ['Uint16Array', new Uint16Array(48), 4, 3],
  ['Int8Array', new Int8Array(48), 4, 3],
  ['Float32Array', new Float32Array(48), 4, 3],
  ['DataView', new DataView(new ArrayBuffer(48)), 4, 3],
  ['ArrayBuffer', new ArrayBuffer(48), 4, 3],
  ['plain array', Array(48).fill(0), 4, 3],
  ['one byte short', new Uint8Array(47), 4, 3],
  ['one byte long', new Uint8Array(49), 4, 3],
  ['width 0', new Uint8Array(0), 0, 3],
  ['height 0', new Uint8Array(0), 4, 0],
  ['overflowing width × height', new Uint8Array(4), 4294967295, 4294967295],
  ['width not a number', px, '4', 3],
];

test('detectBarcodes refuses bad arguments with its TypeError', () => {
  const cases = [
    ...badBuffers.map(([label, buffer, w, h]) => [label, [buffer, w, h, false, '[]']]),
    ['four arguments', [px, 4, 3, false]],
    ['six arguments', [px, 4, 3, false, '[]', 0]],
    ['a number for the boolean', [px, 4, 3, 1, '[]']],
    ['formats not a string', [px, 4, 3, false, ['qr_code']]],
  ];
  for (const [label, args] of cases) {
    assert.throws(() => addon.detectBarcodes(...args), { name: 'TypeError', message: DETECT_ERROR }, label);
  }
});

test('recognizeText refuses bad arguments and settings with its TypeErrors', () => {
  const cases = [
    ...badBuffers.map(([label, buffer, w, h]) => [label, [buffer, w, h, 1, '{}'], RECOGNIZE_ERROR]),
    ['four arguments', [px, 4, 3, 1], RECOGNIZE_ERROR],
    ['six arguments', [px, 4, 3, 1, '{}', 0], RECOGNIZE_ERROR],
    ['orientation 0', [px, 4, 3, 0, '{}'], RECOGNIZE_ERROR],
    ['orientation 9', [px, 4, 3, 9, '{}'], RECOGNIZE_ERROR],
    ['settings not a string', [px, 4, 3, 1, {}], RECOGNIZE_ERROR],
    ['settings an array', [px, 4, 3, 1, '[]'], SETTINGS_ERROR],
    ['settings empty', [px, 4, 3, 1, ''], SETTINGS_ERROR],
    ['settings not json', [px, 4, 3, 1, '{level: 1'], SETTINGS_ERROR],
    ['settings a string', [px, 4, 3, 1, '"level"'], SETTINGS_ERROR],
  ];
  for (const [label, args, message] of cases) {
    assert.throws(() => addon.recognizeText(...args), { name: 'TypeError', message }, label);
  }
});

test('detectBarcodes settles with the barcodes of a copy of the buffer', async () => {
  const qr = image('barcode', 'QRCode', 'tarvo', 200, 200, 30, 30, 120, 120);
  // A view with an offset into a larger buffer, cleared right after the call.
  const backing = new Uint8ClampedArray(qr.length + 64);
  backing.set(qr, 64);
  const view = backing.subarray(64);
  const pending = addon.detectBarcodes(view, 200, 200, false, '["qr_code"]');
  assert.ok(pending instanceof Promise);
  backing.fill(0);
  const found = JSON.parse(await pending);
  assert.equal(found.length, 1);
  assert.equal(found[0].rawValue, 'tarvo');
  assert.equal(found[0].format, 'qr_code');
  assert.equal(found[0].cornerPoints.length, 4);
  for (const key of ['x', 'y', 'width', 'height']) assert.equal(typeof found[0].boundingBox[key], 'number');

  assert.equal(await addon.detectBarcodes(qr, 200, 200, true, '["upc_a"]'), '[]');
  assert.equal(await addon.detectBarcodes(qr, 200, 200, true, '["code_128"]'), '[]');
});

test('recognizeText returns text results and failures as strings', () => {
  const hello = image('text', 'HELLO 123', 480, 120, 56);
  const result = JSON.parse(addon.recognizeText(hello, 480, 120, 1, '{}'));
  assert.ok(result.observations.some((o) => o.candidates[0].string.includes('HELLO 123')), JSON.stringify(result));
  assert.equal(typeof result.revision, 'number');

  const failed = JSON.parse(addon.recognizeText(hello, 480, 120, 1, '{"languages": ["xx"]}'));
  assert.equal(failed.error.domain, 'com.apple.vision');
  assert.equal(typeof failed.error.code, 'number');
  assert.equal(typeof failed.error.description, 'string');
});

// A blurred, turned 1-D code (4 pixels a module, bars 137 high, a 50-pixel border) and its size.
function linearCode(format, contents, sigma, degrees) {
  const run = spawnSync(process.env.TARVO_VISION_IMAGE_TOOL,
    ['linear', format, contents, 4, 50, 137, sigma, degrees].map(String), { maxBuffer: 1 << 26 });
  assert.equal(run.status, 0, run.stderr.toString());
  const [width, height] = run.stderr.toString().trim().split(' ').map(Number);
  return { pixels: new Uint8Array(run.stdout.buffer, run.stdout.byteOffset, run.stdout.length), width, height };
}

test('detectBarcodes never ends the process on blurred or turned 1-D codes', async () => {
  // [writer format, contents, format name, blur sigma, degrees turned, readable]
  const cases = [
    ['EAN-8', '96385074', 'ean_8', 2, 0, true],
    ['UPC-E', '00123457', 'upc_e', 1.5, 0, true],
    ['UPC-E', '04252614', 'upc_e', 2, 0, true],
    ['EAN-8', '96385074', 'ean_8', 2, 90, true],
    ['EAN-8', '96385074', 'ean_8', 1.5, 180, true],
    ['EAN-8', '96385074', 'ean_8', 1, 20, true],
    ['EAN-8', '96385074', 'ean_8', 2, 7, false],
    ['EAN-8', '96385074', 'ean_8', 3, 0, false],
  ];
  const ean8 = linearCode('EAN-8', '96385074', 2, 0);
  assert.deepEqual([ean8.width, ean8.height], [368, 237]);
  for (const [writerFormat, contents, format, sigma, degrees, readable] of cases) {
    const label = `${format} ${contents} sigma ${sigma} turned ${degrees}`;
    const code = linearCode(writerFormat, contents, sigma, degrees);
    for (const formats of [JSON.stringify([format]), '[]']) {
      const found = JSON.parse(await addon.detectBarcodes(code.pixels, code.width, code.height, false, formats));
      if (!readable) {
        assert.deepEqual(found, [], label);
        continue;
      }
      assert.equal(found.length, 1, `${label} ${formats} ${JSON.stringify(found)}`);
      assert.equal(found[0].rawValue, contents, label);
      assert.equal(found[0].format, format, label);
    }
  }
});

test('recognizeText reads the lines inside its region of interest', () => {
  const first = 'The quick brown fox 42';
  const second = 'jumps over 7 lazy dogs.';
  const picture = image('lines', 800, 200, first, 40, 20, 70, second, 28, 20, 150);
  const cases = [
    [[0, 0.5, 1, 0.5], [first]],
    [[0, 0.45, 1, 0.55], [first]],
    [[0, 0.5, 0.9, 0.5], [first]],
    [[0, 0, 1, 0.5], [second]],
  ];
  for (const [region, lines] of cases) {
    const result = JSON.parse(addon.recognizeText(picture, 800, 200, 1, JSON.stringify({ regionOfInterest: region })));
    assert.deepEqual(result.observations.map((o) => o.candidates[0].string), lines, JSON.stringify(region));
    for (const o of result.observations) {
      const [, y, , h] = o.boundingBox;
      assert.ok(y >= region[1] - 1e-9 && y + h <= region[1] + region[3] + 1e-9, JSON.stringify(o));
    }
  }
});

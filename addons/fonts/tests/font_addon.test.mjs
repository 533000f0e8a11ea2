// The font addon as the node host's scripts use it, loaded into the machine's node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const addon = require(process.env.TARVO_FONT_ADDON);

const MATCH_ERROR = 'matchFont(family, weight, italic) requires a family name, a weight and a style.';
const FACE_ERROR = 'faceFile(path, postscriptName) requires a font file and a PostScript name.';
const MISSING_FACE = 'faceFile: that file holds no face with that PostScript name.';
const DEJAVU = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

// The face cache goes to a private temporary folder of this run.
const scratch = mkdtempSync(join(tmpdir(), 'tarvo-font-addon-'));
process.env.TMPDIR = scratch;
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));

test('exports two fixed, named functions', () => {
  assert.deepEqual(Object.getOwnPropertyNames(addon).sort(), ['faceFile', 'matchFont']);
  for (const name of Object.getOwnPropertyNames(addon)) {
    const d = Object.getOwnPropertyDescriptor(addon, name);
    assert.equal(d.value.name, name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false]);
  }
});

test('bad arguments throw each function\'s TypeError', () => {
  const cases = [
    ['matchFont', [], MATCH_ERROR],
    ['matchFont', ['DejaVu Sans', 400], MATCH_ERROR],
    ['matchFont', ['DejaVu Sans', 400, false, 1], MATCH_ERROR],
    ['matchFont', [1, 400, false], MATCH_ERROR],
    ['matchFont', ['DejaVu Sans', '400', false], MATCH_ERROR],
    ['matchFont', ['DejaVu Sans', 400, 0], MATCH_ERROR],
    ['faceFile', [DEJAVU], FACE_ERROR],
    ['faceFile', [DEJAVU, 'DejaVuSans', 1], FACE_ERROR],
    ['faceFile', [1, 'DejaVuSans'], FACE_ERROR],
    ['faceFile', [DEJAVU, null], FACE_ERROR],
  ];
  for (const [fn, args, message] of cases) {
    assert.throws(() => addon[fn](...args), { name: 'TypeError', message }, `${fn}(${args.length} arguments)`);
  }
});

test('matchFont answers with name, file, variations and family files', () => {
  const bold = addon.matchFont('DejaVu Sans', 700, false);
  assert.ok(Array.isArray(bold) && bold.length === 4);
  assert.equal(bold[0], 'DejaVuSans-Bold');
  assert.match(bold[1], /DejaVuSans-Bold\.ttf$/);
  assert.equal(bold[2], null);
  assert.equal(bold[3][0], bold[1]);
  assert.equal(new Set(bold[3]).size, bold[3].length);

  const variable = addon.matchFont('Inter', 700, false);
  assert.ok(variable);
  assert.deepEqual(variable[2].find(([tag]) => tag === 'wght'), ['wght', 700]);

  assert.equal(addon.matchFont('No Such Family', 400, false), null);
  assert.equal(addon.matchFont('', 400, false), null);
});

test('faceFile returns single-face files, extracts from others and reports missing faces', () => {
  assert.equal(addon.faceFile(DEJAVU, 'not even a face'), DEJAVU);

  const notAFont = join(scratch, 'not-a-font.ttc');
  writeFileSync(notAFont, 'ttcf and nothing else');
  const cases = [
    [join(scratch, 'missing.ttc'), 'DejaVuSans'],
    [notAFont, 'DejaVuSans'],
    [notAFont, '../DejaVuSans'],
  ];
  for (const [path, name] of cases) {
    assert.throws(() => addon.faceFile(path, name), (error) => {
      assert.equal(error.constructor, Error);
      assert.equal(error.message, MISSING_FACE);
      assert.equal(error.code, undefined);
      return true;
    }, `${path} ${name}`);
  }
});

// A two-face collection of single-face files, tables unshared.
function collectionOf(files) {
  const fonts = files.map((file) => readFileSync(file));
  const header = Buffer.alloc(12 + 4 * fonts.length);
  header.write('ttcf', 0, 'latin1');
  header.writeUInt32BE(0x00010000, 4);
  header.writeUInt32BE(fonts.length, 8);
  const directories = fonts.map((font) => Buffer.from(font.subarray(0, 12 + 16 * font.readUInt16BE(4))));
  let offset = header.length + directories.reduce((sum, d) => sum + d.length, 0);
  const bodies = [];
  fonts.forEach((font, i) => {
    header.writeUInt32BE(header.length + directories.slice(0, i).reduce((sum, d) => sum + d.length, 0), 12 + 4 * i);
    for (let t = 0; t < font.readUInt16BE(4); t++) {
      const record = 12 + 16 * t;
      const start = font.readUInt32BE(record + 8), length = font.readUInt32BE(record + 12);
      const padded = Buffer.alloc((length + 3) & ~3);
      font.copy(padded, 0, start, start + length);
      directories[i].writeUInt32BE(offset, record + 8);
      bodies.push(padded);
      offset += padded.length;
    }
  });
  return Buffer.concat([header, ...directories, ...bodies]);
}

test('faceFile writes a collection face once into the private cache', () => {
  const collection = join(scratch, 'pair.ttc');
  writeFileSync(collection, collectionOf(['/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf',
    '/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf']));
  const face = addon.faceFile(collection, 'DejaVuSerif-Bold');
  const { size, mtimeMs } = statSync(collection);
  assert.equal(face, join(scratch, 'tarvo-fonts', `DejaVuSerif-Bold-${size}-${Math.round(mtimeMs / 1000)}.otf`));
  assert.deepEqual([...readFileSync(face).subarray(0, 4)], [0, 1, 0, 0]);
  assert.equal(statSync(face).mode & 0o777, 0o600);
  assert.equal(statSync(join(scratch, 'tarvo-fonts')).mode & 0o777, 0o700);
  assert.equal(addon.faceFile(collection, 'DejaVuSerif-Bold'), face);
});

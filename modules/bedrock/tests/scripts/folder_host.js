// The database module's imports, implemented by a realm script over a folder of its
// own ("/tmp/bedrock/"): files are byte arrays by absolute name; locks and
// shared-memory regions are kept here for every connection of the instance.
var aot = __native.aot;
var FOLDER = '/tmp/bedrock/';
var files = new Map();      // absolute name -> { bytes: Uint8Array, size }
var handles = new Map();    // handle -> { name, deleteOnClose, level, mapped }
var shm = new Map();        // absolute name -> { regions: [address], users, shared: Map, exclusive: Map }
var nextHandle = 1;
var calls = [];
var lastVfs = 0;
var m = null;

function memory() { return aot.memoryBuffer(m.D); }
function heap() { return new Uint8Array(memory()); }
function view() { return new DataView(memory()); }
function readString(at) {
  var h = heap(), s = '';
  while (h[at]) s += String.fromCharCode(h[at++]);
  return decodeURIComponent(escape(s));
}
function utf8(text) {
  var s = unescape(encodeURIComponent(text)), out = new Uint8Array(s.length);
  for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}
function newString(text) {
  var bytes = utf8(text), at = m.Qa(bytes.length + 1), h = heap();
  h.set(bytes, at); h[at + bytes.length] = 0;
  return at;
}
function handleOf(file) { return handles.get(view().getInt32(file + 4, true)); }
function fileOf(file) { return files.get(handleOf(file).name); }
function ensure(f, size) {
  if (size <= f.bytes.length) return;
  var bigger = new Uint8Array(Math.max(size, f.bytes.length * 2));
  bigger.set(f.bytes.subarray(0, f.size)); f.bytes = bigger;
}
function othersHold(self, level) {
  for (var [h, o] of handles) if (o !== self && o.name === self.name && o.level >= level) return true;
  return false;
}
function record(name) { calls.push(name); }

var imports = { a: {
  a: (expression, file, line, fn) => { record('a'); throw new Error('assertion failed: ' + readString(expression)); },
  b: (file, size) => { record('b'); var f = fileOf(file); var n = Number(size); ensure(f, n);
    if (n > f.size) f.bytes.fill(0, f.size, n); f.size = n; return 0; },
  c: (file, buffer, amount, offset) => { record('c'); var f = fileOf(file), at = Number(offset);
    ensure(f, at + amount); if (at > f.size) f.bytes.fill(0, f.size, at);
    f.bytes.set(heap().subarray(buffer, buffer + amount), at); f.size = Math.max(f.size, at + amount); return 0; },
  d: (file, buffer, amount, offset) => { record('d'); var f = fileOf(file), at = Number(offset), h = heap();
    var n = Math.max(0, Math.min(amount, f.size - at));
    if (n > 0) h.set(f.bytes.subarray(at, at + n), buffer);
    if (n < amount) { h.fill(0, buffer + n, buffer + amount); return 522; }
    return 0; },
  e: (file) => { record('e'); var id = view().getInt32(file + 4, true), o = handles.get(id);
    handles.delete(id); if (o.deleteOnClose) files.delete(o.name); return 0; },
  f: () => { record('f'); return 512; },
  g: (vfs, micros) => { record('g'); return micros; },
  h: (vfs, count, buffer) => { record('h'); var h = heap();
    for (var i = 0; i < count; i++) h[buffer + i] = Math.floor(Math.random() * 256); return count; },
  i: (status) => { record('i'); throw new Error('exit ' + status); },
  j: () => { record('j'); },
  k: (kind, interval) => { record('k'); return 0; },
  l: (total) => { record('l'); var now = memory().byteLength, want = total >>> 0;
    if (want > now) aot.memoryGrow(m.D, Math.ceil((want - now) / 65536)); return 1; },
  m: (seconds, tm) => { record('m'); var d = new Date(Number(seconds) * 1000), v = view();
    [d.getUTCSeconds(), d.getUTCMinutes(), d.getUTCHours(), d.getUTCDate(), d.getUTCMonth(),
     d.getUTCFullYear() - 1900, d.getUTCDay(), 0, 0].forEach((x, i) => v.setInt32(tm + 4 * i, x, true)); },
  n: (offset, daylight, standard, summer) => { record('n'); var v = view();
    v.setInt32(offset, 0, true); v.setInt32(daylight, 0, true); heap().set(utf8('UTC\0'), standard);
    heap().set(utf8('UTC\0'), summer); },
  o: () => { record('o'); return Date.now(); },
  p: () => { record('p'); throw new Error('abort'); },
  q: (vfs, name, size, out) => { record('q'); lastVfs = vfs; var text = readString(name);
    var full = utf8((text[0] === '/' ? '' : FOLDER) + text);
    if (full.length + 1 > size) return 14;
    heap().set(full, out); heap()[out + full.length] = 0; return 0; },
  r: (name, flags, mode) => { record('r'); var text = readString(name);
    if (!files.has(text)) { if (!(flags & 4)) return -1; files.set(text, { bytes: new Uint8Array(4096), size: 0 }); }
    var id = nextHandle++;
    handles.set(id, { name: text, deleteOnClose: !!(flags & 8), level: 0, mapped: false }); return id; },
  s: (file, remove) => { record('s'); var o = handleOf(file); if (!o.mapped) return 0; o.mapped = false;
    var region = shm.get(o.name); if (--region.users === 0 && remove) {
      region.regions.forEach(at => m.Ra(at)); shm.delete(o.name); }
    return 0; },
  t: (file) => { record('t'); },
  u: (file, first, count, flags) => { record('u'); var o = handleOf(file), region = shm.get(o.name);
    var exclusive = !!(flags & 8);
    if (flags & 1) { for (var s = first; s < first + count; s++) {
        var readers = region.shared.get(s); if (readers) readers.delete(o);
        if (region.exclusive.get(s) === o) region.exclusive.delete(s); }
      return 0; }
    for (var s = first; s < first + count; s++) {
      var holder = region.exclusive.get(s); if (holder && holder !== o) return 5;
      if (exclusive) for (var r of region.shared.get(s) || []) if (r !== o) return 5; }
    for (var s = first; s < first + count; s++) {
      if (exclusive) region.exclusive.set(s, o);
      else { if (!region.shared.has(s)) region.shared.set(s, new Set()); region.shared.get(s).add(o); } }
    return 0; },
  v: (file, index, size, extend, out) => { record('v'); var o = handleOf(file);
    if (!shm.has(o.name)) shm.set(o.name, { regions: [], users: 0, shared: new Map(), exclusive: new Map() });
    var region = shm.get(o.name);
    if (!o.mapped) { o.mapped = true; region.users++; }
    if (index >= region.regions.length && !extend) { view().setUint32(out, 0, true); return 0; }
    while (region.regions.length <= index) { var at = m.Qa(size); heap().fill(0, at, at + size); region.regions.push(at); }
    view().setUint32(out, region.regions[index], true); return 0; },
  w: (file, out) => { record('w'); var o = handleOf(file);
    view().setInt32(out, o.level >= 2 || othersHold(o, 2) ? 1 : 0, true); return 0; },
  x: (file, level) => { record('x'); var o = handleOf(file); if (o.level > level) o.level = level; return 0; },
  y: (file, level) => { record('y'); var o = handleOf(file); if (o.level >= level) return 0;
    if (level === 1 && othersHold(o, 3)) return 5;
    if (level === 2 && othersHold(o, 2)) return 5;
    if (level === 4 && othersHold(o, 1)) { o.level = 3; return 5; }
    o.level = level; return 0; },
  z: (file, out) => { record('z'); view().setBigInt64(out, BigInt(fileOf(file).size), true); return 0; },
  A: (file, flags) => { record('A'); return 0; },
  B: (vfs, name, kind, out) => { record('B'); view().setInt32(out, files.has(readString(name)) ? 1 : 0, true); return 0; },
  C: (vfs, name, syncDirectory) => { record('C'); return files.delete(readString(name)) ? 0 : 5898; },
} };

m = aot.instantiate(aot.module('bedrock'), imports);

// The engine through the exports.
function open(name, flags) {
  var n = newString(name), out = m.Qa(4);
  var rc = m.Ga(n, out, flags === undefined ? 6 : flags, 0), db = view().getUint32(out, true);
  m.Ra(out); m.Ra(n);
  return { rc: rc, db: db };
}
function exec(db, sql) { var s = newString(sql), rc = m.K(db, s, 0, 0, 0); m.Ra(s); return rc; }
function error(db) { return readString(m.xa(db)); }
// Rows of a query as "a|b" lines joined by ";", or "error N: message".
function rows(db, sql) {
  var s = newString(sql), out = m.Qa(4), rc = m.G(db, s, -1, out, 0), stmt = view().getUint32(out, true);
  m.Ra(out); m.Ra(s);
  if (rc !== 0) return 'error ' + rc + ': ' + error(db);
  var lines = [];
  while ((rc = m.H(stmt)) === 100) {
    var cells = [];
    for (var i = 0; i < m.ba(stmt); i++) { var t = m.ga(stmt, i); cells.push(t ? readString(t) : 'NULL'); }
    lines.push(cells.join('|'));
  }
  m.L(stmt);
  return rc === 101 ? lines.join(';') : 'error ' + rc + ': ' + error(db);
}
function header(name) {
  var f = files.get(FOLDER + name); return f ? String.fromCharCode.apply(null, f.bytes.subarray(0, 16)) : 'missing';
}

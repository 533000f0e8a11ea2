// The database module's imports as a product's host script serves them, for the
// benchmark: files are byte arrays by absolute name under "/bench/", locks and
// shared-memory regions are kept for every connection of the instance. It records no
// calls and keeps one view of each kind over the module's memory, made again only
// when the memory grows (which happens only through the "l" import).
var aot = __native.aot;
var FOLDER = '/bench/';
var files = new Map();    // absolute name -> { bytes: Uint8Array, size }
var handles = new Map();  // handle -> { name, file, deleteOnClose, level, mapped }
var shm = new Map();      // absolute name -> { regions: [address], users, shared: Map, exclusive: Map }
var nextHandle = 1;
var m = null;
var heap = null;  // Uint8Array over the whole memory
var data = null;  // DataView over the whole memory

function remap() {
  var buffer = aot.memoryBuffer(m.D);
  heap = new Uint8Array(buffer);
  data = new DataView(buffer);
}
function view() { return data; }
function readString(at) {
  var end = heap.indexOf(0, at), s = '';
  for (var i = at; i < end; i++) s += String.fromCharCode(heap[i]);
  return decodeURIComponent(escape(s));
}
function utf8(text) {
  var s = unescape(encodeURIComponent(text)), out = new Uint8Array(s.length);
  for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}
function newString(text) {
  var bytes = utf8(text), at = m.Qa(bytes.length + 1);
  heap.set(bytes, at); heap[at + bytes.length] = 0;
  return at;
}
function handleOf(file) { return handles.get(data.getInt32(file + 4, true)); }
function ensure(f, size) {
  if (size <= f.bytes.length) return;
  var bigger = new Uint8Array(Math.max(size, f.bytes.length * 2));
  bigger.set(f.bytes.subarray(0, f.size)); f.bytes = bigger;
}
function othersHold(self, level) {
  for (var o of handles.values()) if (o !== self && o.name === self.name && o.level >= level) return true;
  return false;
}

var imports = { a: {
  a: (expression) => { throw new Error('assertion failed: ' + readString(expression)); },
  b: (file, size) => { var f = handleOf(file).file, n = Number(size); ensure(f, n);
    if (n > f.size) f.bytes.fill(0, f.size, n); f.size = n; return 0; },
  c: (file, buffer, amount, offset) => { var f = handleOf(file).file, at = Number(offset);
    ensure(f, at + amount); if (at > f.size) f.bytes.fill(0, f.size, at);
    f.bytes.set(heap.subarray(buffer, buffer + amount), at); if (at + amount > f.size) f.size = at + amount; return 0; },
  d: (file, buffer, amount, offset) => { var f = handleOf(file).file, at = Number(offset);
    var n = Math.max(0, Math.min(amount, f.size - at));
    if (n > 0) heap.set(f.bytes.subarray(at, at + n), buffer);
    if (n < amount) { heap.fill(0, buffer + n, buffer + amount); return 522; }
    return 0; },
  e: (file) => { var id = data.getInt32(file + 4, true), o = handles.get(id);
    handles.delete(id); if (o.deleteOnClose) files.delete(o.name); return 0; },
  f: () => 512,
  g: (vfs, micros) => micros,
  h: (vfs, count, buffer) => { for (var i = 0; i < count; i++) heap[buffer + i] = Math.floor(Math.random() * 256);
    return count; },
  i: (status) => { throw new Error('exit ' + status); },
  j: () => {},
  k: () => 0,
  l: (total) => { var now = heap.length, want = total >>> 0;
    if (want > now) { aot.memoryGrow(m.D, Math.ceil((want - now) / 65536)); remap(); } return 1; },
  m: (seconds, tm) => { var d = new Date(Number(seconds) * 1000);
    [d.getUTCSeconds(), d.getUTCMinutes(), d.getUTCHours(), d.getUTCDate(), d.getUTCMonth(),
     d.getUTCFullYear() - 1900, d.getUTCDay(), 0, 0].forEach((x, i) => data.setInt32(tm + 4 * i, x, true)); },
  n: (offset, daylight, standard, summer) => { data.setInt32(offset, 0, true); data.setInt32(daylight, 0, true);
    heap.set(utf8('UTC\0'), standard); heap.set(utf8('UTC\0'), summer); },
  o: () => Date.now(),
  p: () => { throw new Error('abort'); },
  q: (vfs, name, size, out) => { var text = readString(name);
    var full = utf8((text[0] === '/' ? '' : FOLDER) + text);
    if (full.length + 1 > size) return 14;
    heap.set(full, out); heap[out + full.length] = 0; return 0; },
  r: (name, flags) => { var text = readString(name);
    if (!files.has(text)) { if (!(flags & 4)) return -1; files.set(text, { bytes: new Uint8Array(4096), size: 0 }); }
    var id = nextHandle++;
    handles.set(id, { name: text, file: files.get(text), deleteOnClose: !!(flags & 8), level: 0, mapped: false });
    return id; },
  s: (file, remove) => { var o = handleOf(file); if (!o.mapped) return 0; o.mapped = false;
    var region = shm.get(o.name); if (--region.users === 0 && remove) {
      region.regions.forEach(at => m.Ra(at)); shm.delete(o.name); }
    return 0; },
  t: () => {},
  u: (file, first, count, flags) => { var o = handleOf(file), region = shm.get(o.name), exclusive = !!(flags & 8);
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
  v: (file, index, size, extend, out) => { var o = handleOf(file);
    if (!shm.has(o.name)) shm.set(o.name, { regions: [], users: 0, shared: new Map(), exclusive: new Map() });
    var region = shm.get(o.name);
    if (!o.mapped) { o.mapped = true; region.users++; }
    if (index >= region.regions.length && !extend) { data.setUint32(out, 0, true); return 0; }
    while (region.regions.length <= index) { var at = m.Qa(size); heap.fill(0, at, at + size); region.regions.push(at); }
    data.setUint32(out, region.regions[index], true); return 0; },
  w: (file, out) => { var o = handleOf(file);
    data.setInt32(out, o.level >= 2 || othersHold(o, 2) ? 1 : 0, true); return 0; },
  x: (file, level) => { var o = handleOf(file); if (o.level > level) o.level = level; return 0; },
  y: (file, level) => { var o = handleOf(file); if (o.level >= level) return 0;
    if (level === 1 && othersHold(o, 3)) return 5;
    if (level === 2 && othersHold(o, 2)) return 5;
    if (level === 4 && othersHold(o, 1)) { o.level = 3; return 5; }
    o.level = level; return 0; },
  z: (file, out) => { data.setBigInt64(out, BigInt(handleOf(file).file.size), true); return 0; },
  A: () => 0,
  B: (vfs, name, kind, out) => { data.setInt32(out, files.has(readString(name)) ? 1 : 0, true); return 0; },
  C: (vfs, name) => files.delete(readString(name)) ? 0 : 5898,
} };

m = aot.instantiate(aot.module('bedrock'), imports);
remap();

// The engine through the exports.
function open(name, flags) {
  var n = newString(name), out = m.Qa(4);
  var rc = m.Ga(n, out, flags === undefined ? 6 : flags, 0), db = data.getUint32(out, true);
  m.Ra(out); m.Ra(n);
  return { rc: rc, db: db };
}
function exec(db, sql) { var s = newString(sql), rc = m.K(db, s, 0, 0, 0); m.Ra(s); return rc; }

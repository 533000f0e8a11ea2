// The script side of the rendering module's binding runtime. The module registers its types,
// classes, functions, records, enumerations and constants at start-up through the
// "tarvo_bind" imports; each registration becomes a member of the module's script object,
// in the order made. Calls convert arguments and results as bind/wire.h on the module side
// does, and `delete` runs a class object's destructor.
//
//   const bindings = __tarvoRenderBindings.create();
//   const instance = aot.instantiate(module, { tarvo_bind: bindings.imports, ... });
//   bindings.attach(instance);
//   instance.___wasm_call_ctors();
//   bindings.object  // the module's script object
(() => {
  const native = globalThis.__native;
  const aot = native && native.aot;
  const viewKinds = [Int8Array, Uint8Array, Int16Array, Uint16Array, Int32Array, Uint32Array, Float32Array,
    Float64Array];

  class Bindings {
    constructor() {
      this.instance = null;
      this.types = new Map();
      this.records = new Map();
      this.object = {};
      this.values = [undefined];
      this.valueCounts = [0];
      this.freeValues = [];
      this.functions = new Map();
      this.imports = this.makeImports();
    }

    attach(instance) {
      this.instance = instance;
      this.table = instance.__indirect_function_table;
    }

    buffer() { return aot.memoryBuffer(this.instance.memory); }
    u32(address) { return new Uint32Array(this.buffer(), address, 1)[0]; }
    cString(address) {
      const bytes = new Uint8Array(this.buffer());
      let end = address;
      while (bytes[end] !== 0) end++;
      return native.utf8Decode(bytes.slice(address, end));
    }
    call(index) {
      let fn = this.functions.get(index);
      if (!fn) {
        fn = aot.tableGet(this.table, index);
        this.functions.set(index, fn);
      }
      return fn;
    }
    type(id) {
      const type = this.types.get(id);
      if (!type) throw new TypeError(`unbound type ${id}`);
      return type;
    }
    define(name, value) {
      if (Object.prototype.hasOwnProperty.call(this.object, name)) throw new Error(`${name} is registered twice`);
      this.object[name] = value;
    }

    // Script values held for the module by handle.
    holdValue(value) {
      const handle = this.freeValues.length ? this.freeValues.pop() : this.values.length;
      this.values[handle] = value;
      this.valueCounts[handle] = 1;
      return handle;
    }
    releaseValue(handle) {
      if (handle && --this.valueCounts[handle] === 0) {
        this.values[handle] = undefined;
        this.freeValues.push(handle);
      }
    }

    // The type ids of a callable: [result, arguments...].
    typeList(count, address) {
      const ids = new Uint32Array(this.buffer(), address, count + 1);
      return Array.from(ids, (id) => id);
    }

    // One bound callable: converts arguments, calls the invoker, converts the result and
    // cleans up what the arguments needed.
    invoker(name, typeIds, invokerIndex, self, rawResult = false) {
      const bindings = this;
      const expected = typeIds.length - 1 - (self ? 1 : 0);
      return function (...args) {
        if (args.length !== expected) {
          throw new TypeError(`${name} called with ${args.length} arguments, expected ${expected}`);
        }
        const types = typeIds.map((id) => bindings.type(id));
        const cleanups = [];
        const wire = [];
        if (self) wire.push(self(this, name));
        for (let i = 0; i < args.length; i++) wire.push(types[i + 1 + (self ? 1 : 0)].toWire(args[i], cleanups));
        let result;
        try {
          result = bindings.call(invokerIndex)(...wire);
        } finally {
          for (const cleanup of cleanups) cleanup();
        }
        return rawResult ? result : types[0].fromWire(result);
      };
    }

    // A method registered again with another argument count becomes an overload: the call
    // goes to the one taking as many arguments as given.
    overload(cls, holder, key, name, count, call) {
      const table = cls.overloads.get(key);
      if (!table) {
        cls.overloads.set(key, new Map([[count, call]]));
        holder[name] = call;
        return;
      }
      if (table.has(count)) throw new Error(`${cls.name}.${name} is registered twice with ${count} arguments`);
      table.set(count, call);
      holder[name] = function (...args) {
        const chosen = table.get(args.length);
        if (!chosen) {
          throw new TypeError(`${cls.name}.${name} called with ${args.length} arguments, expected one of ` +
            `${Array.from(table.keys()).join(', ')}`);
        }
        return chosen.apply(this, args);
      };
    }

    makeImports() {
      const b = this;
      const plain = (id, name, toWire, fromWire) => b.types.set(id, { name, toWire, fromWire });
      return {
        void(id, name) { plain(id, b.cString(name), () => undefined, () => undefined); },
        bool(id, name) { plain(id, b.cString(name), (v) => (v ? 1 : 0), (v) => v !== 0); },
        integer(id, name, size, isSigned) {
          const bits = 32 - 8 * size;
          const narrow = isSigned ? (v) => (v << bits) >> bits : (v) => (size === 4 ? v >>> 0 : (v << bits) >>> bits);
          plain(id, b.cString(name), (v) => Number(v), narrow);
        },
        float(id, name) { plain(id, b.cString(name), (v) => Number(v), (v) => v); },
        string(id, name, charSize) {
          plain(id, b.cString(name), (text, cleanups) => b.stringToWire(String(text), charSize),
            (block) => b.stringFromWire(block, charSize));
        },
        value(id, name) {
          plain(id, b.cString(name), (value, cleanups) => {
            const handle = b.holdValue(value);
            cleanups.push(() => b.releaseValue(handle));
            return handle;
          }, (handle) => {
            const value = b.values[handle];
            b.releaseValue(handle);
            return value;
          });
        },
        memory_view(id, name, kind) {
          plain(id, b.cString(name), () => { throw new TypeError('memory views are results only'); }, (block) => {
            const length = b.u32(block), address = b.u32(block + 4);
            b.instance._free(block);
            return new viewKinds[kind](b.buffer(), address, length);
          });
        },
        class(id, name, destructor, refCounted) { b.registerClass(id, b.cString(name), destructor, refCounted !== 0); },
        class_base(classId, baseId, upcastIndex) {
          const cls = b.types.get(classId), base = b.types.get(baseId);
          Object.setPrototypeOf(cls.script.prototype, base.script.prototype);
          Object.setPrototypeOf(cls.script, base.script);
          const upcast = b.call(upcastIndex);
          base.derived.push((object, what) => upcast(cls.pointerOf(object, what)));
        },
        constructor(classId, count, types, invokerIndex) {
          const cls = b.types.get(classId);
          cls.constructorsByCount.set(count, b.invoker(cls.name, b.typeList(count, types), invokerIndex, null, true));
        },
        method(classId, name, count, types, invokerIndex, isStatic) {
          const cls = b.types.get(classId);
          const text = b.cString(name);
          const typeIds = b.typeList(count, types);
          const holder = isStatic ? cls.script : cls.script.prototype;
          const call = b.invoker(`${cls.name}.${text}`, typeIds, invokerIndex,
            isStatic ? null : (object, what) => cls.pointerOf(object, what));
          b.overload(cls, holder, `${isStatic ? 'static ' : ''}${text}`, text, typeIds.length - 1 - (isStatic ? 0 : 1),
            call);
        },
        function(name, count, types, invokerIndex) {
          const text = b.cString(name);
          b.define(text, b.invoker(text, b.typeList(count, types), invokerIndex, null));
        },
        record(id, name, constructor, destructor) {
          b.records.set(id, { name: b.cString(name), constructor, destructor, fields: [] });
        },
        record_field(id, name, fieldType, getter, setter) {
          b.records.get(id).fields.push({ name: b.cString(name), type: fieldType, getter, setter });
        },
        record_end(id) { b.registerRecord(id); },
        enum(id, name) {
          const text = b.cString(name);
          const values = {};
          const byNumber = new Map();
          b.types.set(id, {
            name: text,
            toWire: (v) => (typeof v === 'object' && v !== null ? v.value : Number(v)),
            fromWire: (v) => byNumber.get(v) ?? v,
            values, byNumber,
          });
          b.define(text, values);
        },
        enum_value(id, name, value) {
          const type = b.types.get(id);
          const entry = Object.freeze({ value });
          type.values[b.cString(name)] = entry;
          type.byNumber.set(value, entry);
        },
        constant(name, typeId, value) {
          const type = b.type(typeId);
          b.define(b.cString(name), type.name === 'bool' ? value !== 0 : value);
        },
        value_incref(handle) { if (handle) b.valueCounts[handle]++; },
        value_decref(handle) { b.releaseValue(handle); },
        value_encode(handle) { return b.encodeValue(b.values[handle]); },
        value_decode(block) { return b.holdValue(b.decodeValue(block)); },
        value_bytes(handle, dst, capacity) {
          const value = b.values[handle];
          const bytes = value instanceof Uint8Array ? value
            : ArrayBuffer.isView(value) && value.length === value.byteLength ? value : new Uint8Array(value);
          const n = Math.min(capacity, bytes.length);
          const out = new Uint8Array(b.buffer(), dst, n);
          for (let i = 0; i < n; i++) out[i] = bytes[i] & 0xff;
          return bytes.length >>> 0;
        },
        value_length(handle) {
          const value = b.values[handle];
          return value === null || value === undefined ? 0 : Number(value.length) >>> 0;
        },
        value_element(handle, index) { return b.holdValue(b.values[handle][index]); },
        value_keys(handle) {
          const value = b.values[handle];
          return b.holdValue(value === null || value === undefined ? [] : Object.keys(value));
        },
        value_member(handle, name) { return b.holdValue(b.values[handle][b.cString(name)]); },
        value_object(handle, typeId) {
          const type = b.types.get(typeId), value = b.values[handle];
          if (!type || !type.script || !(value instanceof type.script) || value.isDeleted()) return 0;
          return type.pointerOf(value, type.name);
        },
        value_call(fn, args) {
          const f = b.values[fn];
          if (typeof f !== 'function') throw new TypeError('a callback must be a function');
          f(...b.values[args]);
        },
        module_call(name, args) {
          const f = b.object[b.cString(name)];
          return typeof f === 'function' ? f(...b.values[args]) | 0 : 0;
        },
        throw_error(kind, message) {
          const text = b.cString(message);
          throw kind ? new TypeError(text) : new Error(text);
        },
      };
    }

    // A script value in the module's byte form (a u32 payload length, then tagged values), in
    // a block the module frees; 0 for a value that has no such form (functions, symbols, big
    // integers, nesting deeper than 256).
    encodeValue(value) {
      let buffer = new ArrayBuffer(256), view = new DataView(buffer), at = 4;
      const need = (n) => {
        if (at + n <= buffer.byteLength) return;
        let size = buffer.byteLength * 2;
        while (size < at + n) size *= 2;
        const grown = new ArrayBuffer(size);
        new Uint8Array(grown).set(new Uint8Array(buffer));
        buffer = grown;
        view = new DataView(buffer);
      };
      const u8 = (v) => { need(1); view.setUint8(at, v); at += 1; };
      const u32 = (v) => { need(4); view.setUint32(at, v, true); at += 4; };
      const text = (v) => {
        const bytes = native.utf8Encode(v);
        u32(bytes.length);
        need(bytes.length);
        new Uint8Array(buffer, at, bytes.length).set(bytes);
        at += bytes.length;
      };
      const put = (v, depth) => {
        if (depth > 256) return false;
        if (v === undefined || v === null) { u8(0); return true; }
        if (typeof v === 'boolean' || typeof v === 'number') {
          u8(1); need(8); view.setFloat64(at, typeof v === 'boolean' ? (v ? 1 : 0) : v, true); at += 8;
          return true;
        }
        if (typeof v === 'string') { u8(2); text(v); return true; }
        if (Array.isArray(v)) {
          const length = v.length >>> 0;
          u8(3); u32(length);
          for (let i = 0; i < length; i++) if (!put(v[i], depth + 1)) return false;
          return true;
        }
        if (typeof v === 'object') {
          const keys = Object.keys(v);
          u8(4); u32(keys.length);
          for (const key of keys) { text(key); if (!put(v[key], depth + 1)) return false; }
          return true;
        }
        return false;
      };
      if (!put(value, 0)) return 0;
      view.setUint32(0, at - 4, true);
      const block = this.instance._malloc(at);
      new Uint8Array(this.buffer(), block, at).set(new Uint8Array(buffer, 0, at));
      return block;
    }

    // The value of a block in the module's byte form (undefined reads as null); frees it.
    decodeValue(block) {
      const size = this.u32(block);
      const bytes = new Uint8Array(this.buffer()).slice(block + 4, block + 4 + size);
      this.instance._free(block);
      const view = new DataView(bytes.buffer);
      let at = 0;
      const u32 = () => { const v = view.getUint32(at, true); at += 4; return v; };
      const text = () => { const n = u32(); const v = native.utf8Decode(bytes.slice(at, at + n)); at += n; return v; };
      const get = () => {
        const tag = bytes[at++];
        if (tag === 1) { const v = view.getFloat64(at, true); at += 8; return v; }
        if (tag === 2) return text();
        if (tag === 3) { const n = u32(), list = new Array(n); for (let i = 0; i < n; i++) list[i] = get(); return list; }
        if (tag === 4) { const n = u32(), object = {}; for (let i = 0; i < n; i++) { const key = text(); object[key] = get(); } return object; }
        if (tag === 5) return bytes[at++] !== 0;
        if (tag === 6) {
          const n = u32(), list = new Float32Array(n);
          for (let i = 0; i < n; i++, at += 4) list[i] = view.getFloat32(at, true);
          return list;
        }
        if (tag === 7) { const type = this.types.get(u32()), pointer = u32(); return type.fromWire(pointer); }
        return null;
      };
      return get();
    }

    stringToWire(text, charSize) {
      let units;
      if (charSize === 1) units = native.utf8Encode(text);
      else if (charSize === 2) units = Uint16Array.from({ length: text.length }, (_, i) => text.charCodeAt(i));
      else units = Uint32Array.from(Array.from(text), (c) => c.codePointAt(0));
      const block = this.instance._malloc(4 + units.length * charSize);
      new Uint32Array(this.buffer(), block, 1)[0] = units.length;
      const Kind = charSize === 1 ? Uint8Array : charSize === 2 ? Uint16Array : Uint32Array;
      new Kind(this.buffer(), block + 4, units.length).set(units);
      return block;
    }

    stringFromWire(block, charSize) {
      const length = this.u32(block);
      let text;
      if (charSize === 1) text = native.utf8Decode(new Uint8Array(this.buffer()).slice(block + 4, block + 4 + length));
      else if (charSize === 2) text = String.fromCharCode(...new Uint16Array(this.buffer(), block + 4, length));
      else text = String.fromCodePoint(...new Uint32Array(this.buffer(), block + 4, length));
      this.instance._free(block);
      return text;
    }

    registerClass(id, name, destructor, refCounted) {
      const b = this;
      const pointers = new WeakMap();
      const constructorsByCount = new Map();
      const script = function (...args) {
        if (!new.target) throw new TypeError(`${name} must be called with new`);
        const make = constructorsByCount.get(args.length);
        if (!make) throw new TypeError(`${name} has no constructor taking ${args.length} arguments`);
        pointers.set(this, make(...args));
      };
      Object.defineProperty(script, 'name', { value: name });
      const wrap = (pointer) => {
        if (!pointer) return null;
        const object = Object.create(script.prototype);
        pointers.set(object, pointer);
        return object;
      };
      const derived = [];
      const pointerOf = (object, what) => {
        let pointer = object instanceof script ? pointers.get(object) : undefined;
        // An object of a class derived from this one: its pointer, made a pointer to this class.
        if (pointer === undefined && object instanceof script) {
          for (const of of derived) {
            try { return of(object, what); } catch (e) { if (!(e instanceof TypeError)) throw e; }
          }
        }
        if (pointer === undefined) throw new TypeError(`${what}: not a ${name}`);
        if (pointer === 0) throw new Error(`${what}: the ${name} object was deleted`);
        return pointer;
      };
      script.prototype.delete = function () {
        const pointer = pointerOf(this, `${name}.delete`);
        pointers.set(this, 0);
        b.call(destructor)(pointer);
      };
      script.prototype.isDeleted = function () { return pointers.get(this) === 0; };
      b.types.set(id, {
        name, script, constructorsByCount, pointerOf, refCounted, overloads: new Map(), derived,
        toWire: (object) => (object === null || object === undefined ? 0 : pointerOf(object, name)),
        fromWire: (pointer) => wrap(pointer),
      });
      b.define(name, script);
    }

    registerRecord(id) {
      const b = this;
      const record = this.records.get(id);
      b.define(record.name, Object.freeze({ record: record.name, fields: Object.freeze(record.fields.map((f) => f.name)) }));
      this.types.set(id, {
        name: record.name,
        toWire(object, cleanups) {
          if (object === null || typeof object !== 'object') throw new TypeError(`${record.name}: expected an object`);
          const pointer = b.call(record.constructor)();
          cleanups.push(() => b.call(record.destructor)(pointer));
          for (const field of record.fields) {
            if (!(field.name in object)) throw new TypeError(`${record.name}: missing field ${field.name}`);
            b.call(field.setter)(pointer, b.type(field.type).toWire(object[field.name], cleanups));
          }
          return pointer;
        },
        fromWire(pointer) {
          const object = {};
          for (const field of record.fields) object[field.name] = b.type(field.type).fromWire(b.call(field.getter)(pointer));
          b.call(record.destructor)(pointer);
          return object;
        },
      });
    }
  }

  globalThis.__tarvoRenderBindings = { create: () => new Bindings() };
})();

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
        constructor(classId, count, types, invokerIndex) {
          const cls = b.types.get(classId);
          cls.constructorsByCount.set(count, b.invoker(cls.name, b.typeList(count, types), invokerIndex, null, true));
        },
        method(classId, name, count, types, invokerIndex, isStatic) {
          const cls = b.types.get(classId);
          const text = b.cString(name);
          const typeIds = b.typeList(count, types);
          if (isStatic) {
            cls.script[text] = b.invoker(`${cls.name}.${text}`, typeIds, invokerIndex, null);
          } else {
            cls.script.prototype[text] = b.invoker(`${cls.name}.${text}`, typeIds, invokerIndex,
              (object, what) => cls.pointerOf(object, what));
          }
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
      };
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
      const pointerOf = (object, what) => {
        const pointer = object instanceof script ? pointers.get(object) : undefined;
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
        name, script, constructorsByCount, pointerOf, refCounted,
        toWire: (object) => (object === null || object === undefined ? 0 : pointerOf(object, name)),
        fromWire: (pointer) => wrap(pointer),
      });
      b.define(name, script);
    }

    registerRecord(id) {
      const b = this;
      const record = this.records.get(id);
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

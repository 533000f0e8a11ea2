#!/usr/bin/env python3
"""Translates one WebAssembly module for the module host and writes its binding family.

Reads the module's .wasm file, runs wasm2c on it and writes three files into the output folder:
  <name>.c, <name>.h       the translated module, with every import symbol renamed after the module
                           (wasm2c names imports after their import module and field only, so two
                           modules importing "env"."memory" would otherwise define the same symbol);
  <name>_binding.cpp       the module's descriptor (with the SHA-256 of the .wasm bytes), its import,
                           export and custom-section entries, the five hooks, one import bridge per
                           function import, one cell accessor per memory, table or global import, one
                           call adapter per function type, and the static initializer that registers
                           the module before main.

Host names (the library symbols a native-import provider matches) come from an optional JSON file:
  {"imports": {"<module>.<field>": "<host name>"}, "exports": {"<export name>": "<host name>"}}

Outputs are rewritten (atomically) only when their text changes; unchanged ones are just touched.

usage: gen_aot_module.py --wasm FILE --name NAME --wasm2c PROGRAM --out-dir DIR [--host-names FILE]
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

KIND_NAMES = ["function", "table", "memory", "global"]
# Value type byte -> (signature letter, C type of wasm2c, wasm_rt_type_t).
VALUE_TYPES = {
    0x7F: ("i", "u32", "WASM_RT_I32"),
    0x7E: ("I", "u64", "WASM_RT_I64"),
    0x7D: ("f", "f32", "WASM_RT_F32"),
    0x7C: ("d", "f64", "WASM_RT_F64"),
}


class ModuleError(Exception):
    pass


class Reader:
    def __init__(self, data, offset=0, end=None):
        self.data = data
        self.pos = offset
        self.end = len(data) if end is None else end

    def byte(self):
        if self.pos >= self.end:
            raise ModuleError("unexpected end of section")
        value = self.data[self.pos]
        self.pos += 1
        return value

    def uleb(self):
        result = 0
        shift = 0
        while True:
            b = self.byte()
            result |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return result

    def sleb(self):
        result = 0
        shift = 0
        while True:
            b = self.byte()
            result |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                if b & 0x40:
                    result -= 1 << shift
                return result

    def bytes(self, count):
        if self.pos + count > self.end:
            raise ModuleError("unexpected end of section")
        value = self.data[self.pos:self.pos + count]
        self.pos += count
        return value

    def name(self):
        return self.bytes(self.uleb())

    def limits(self):
        flags = self.uleb()
        self.uleb()
        if flags & 1:
            self.uleb()


class FuncType:
    def __init__(self, params, results):
        self.params = params
        self.results = results

    def key(self):
        return (tuple(self.params), tuple(self.results))

    def supported(self):
        return all(t in VALUE_TYPES for t in self.params + self.results) and len(self.results) <= 1

    def signature(self):
        return "".join(VALUE_TYPES[t][0] for t in self.params) + ":" + \
            "".join(VALUE_TYPES[t][0] for t in self.results)

    def c_function_type(self):
        result = VALUE_TYPES[self.results[0]][1] if self.results else "void"
        return "%s(%s)" % (result, ", ".join(VALUE_TYPES[t][1] for t in self.params))


def parse_module(data):
    if data[:4] != b"\0asm" or data[4:8] != b"\x01\0\0\0":
        raise ModuleError("not a WebAssembly binary module of version 1")
    module = {"types": [], "imports": [], "functions": [], "exports": [], "customs": []}
    reader = Reader(data, 8)
    while reader.pos < reader.end:
        section_id = reader.byte()
        size = reader.uleb()
        start = reader.pos
        body = Reader(data, start, start + size)
        if section_id == 0:
            name = body.name()
            module["customs"].append((name, data[body.pos:start + size]))
        elif section_id == 1:
            for _ in range(body.uleb()):
                if body.byte() != 0x60:
                    raise ModuleError("type section entry is not a function type")
                params = [body.byte() for _ in range(body.uleb())]
                results = [body.byte() for _ in range(body.uleb())]
                module["types"].append(FuncType(params, results))
        elif section_id == 2:
            for _ in range(body.uleb()):
                mod = body.name()
                field = body.name()
                kind = body.byte()
                entry = {"module": mod, "field": field, "kind": kind}
                if kind == 0:
                    entry["type"] = body.uleb()
                elif kind == 1:
                    body.byte()
                    body.limits()
                elif kind == 2:
                    body.limits()
                elif kind == 3:
                    entry["valtype"] = body.byte()
                    body.byte()
                else:
                    raise ModuleError("import of unknown kind %d" % kind)
                module["imports"].append(entry)
        elif section_id == 3:
            module["functions"] = [body.uleb() for _ in range(body.uleb())]
        elif section_id == 6:
            globals_ = []
            for _ in range(body.uleb()):
                valtype = body.byte()
                body.byte()
                # Skip the constant initializer expression up to its end opcode.
                while True:
                    op = body.byte()
                    if op == 0x0B:
                        break
                    if op in (0x41, 0x42):
                        body.sleb()
                    elif op == 0x43:
                        body.bytes(4)
                    elif op == 0x44:
                        body.bytes(8)
                    elif op in (0x23, 0xD2):
                        body.uleb()
                    elif op == 0xD0:
                        body.byte()
                globals_.append(valtype)
            module["globals"] = globals_
        elif section_id == 7:
            for _ in range(body.uleb()):
                name = body.name()
                kind = body.byte()
                index = body.uleb()
                module["exports"].append({"name": name, "kind": kind, "index": index})
        reader.pos = start + size
    return module


def mangle(name_bytes):
    """wasm2c's escaping of a name into a C identifier part."""
    out = []
    for b in name_bytes:
        c = chr(b)
        if (c.isascii() and c.isalnum() and c != "Z") or c == "_":
            out.append(c)
        else:
            out.append("Z%02X" % b)
    return "".join(out)


def c_string(name_bytes):
    """A C string literal of the exact bytes."""
    out = ['"']
    for b in name_bytes:
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def byte_array(data):
    rows = []
    for i in range(0, len(data), 16):
        rows.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return "\n".join(rows)


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                # Newer than its inputs, so the build does not run the generator again.
                os.utime(path)
                return
    folder = os.path.dirname(path) or "."
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".gen-")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(temp, 0o644)
    os.replace(temp, path)


class Binding:
    """Everything the binding file needs, derived from the parsed module."""

    def __init__(self, name, wasm_bytes, module, host_names):
        self.name = name
        self.hash = hashlib.sha256(wasm_bytes).hexdigest()
        self.module = module
        self.prefix = "Z_" + name
        types = module["types"]
        # One adapter per distinct function type the host can convert.
        self.signatures = []
        self.signature_index = {}
        for t in types:
            if t.supported() and t.key() not in self.signature_index:
                self.signature_index[t.key()] = len(self.signatures)
                self.signatures.append(t)
        self.import_modules = []
        counts = {}
        self.imports = []
        imported_function_types = []
        import_hosts = host_names.get("imports", {})
        for entry in module["imports"]:
            if entry["module"] not in self.import_modules:
                self.import_modules.append(entry["module"])
            key = (entry["module"], entry["kind"])
            index = counts.get(key, 0)
            counts[key] = index + 1
            item = dict(entry)
            item["module_index"] = self.import_modules.index(entry["module"])
            item["index"] = index
            dotted = entry["module"].decode() + "." + entry["field"].decode()
            item["host_name"] = import_hosts.get(dotted)
            item["symbol"] = "Z_%sZ_%s" % (mangle(entry["module"]), mangle(entry["field"]))
            item["renamed"] = "%s_import_%s" % (self.prefix, item["symbol"])
            if entry["kind"] == 0:
                ftype = types[entry["type"]]
                if not ftype.supported():
                    raise ModuleError("import %s has a type the host cannot convert" % dotted)
                item["ftype"] = ftype
                imported_function_types.append(entry["type"])
            elif entry["kind"] == 3 and entry["valtype"] != 0x7F:
                raise ModuleError("global import %s is not a 32-bit integer" % dotted)
            self.imports.append(item)
        function_types = imported_function_types + module["functions"]
        imported_globals = sum(1 for i in module["imports"] if i["kind"] == 3)
        export_hosts = host_names.get("exports", {})
        self.exports = []
        for position, entry in enumerate(module["exports"]):
            item = dict(entry)
            item["position"] = position
            item["symbol"] = "%sZ_%s" % (self.prefix, mangle(entry["name"]))
            item["host_name"] = export_hosts.get(entry["name"].decode())
            if entry["kind"] == 0:
                ftype = types[function_types[entry["index"]]]
                if not ftype.supported():
                    raise ModuleError("export %s has a type the host cannot convert" % entry["name"].decode())
                item["ftype"] = ftype
            elif entry["kind"] == 3:
                index = entry["index"]
                own = module.get("globals", [])
                valtype = 0x7F if index < imported_globals else own[index - imported_globals]
                if valtype != 0x7F:
                    raise ModuleError("global export %s is not a 32-bit integer" % entry["name"].decode())
            self.exports.append(item)
        # wasm2c's instantiate takes one record per import module, names in ascending byte order.
        self.translated_order = sorted(self.import_modules)
        # A host name for something the module lacks is a mistake in the names file.
        known_imports = {i["module"].decode() + "." + i["field"].decode() for i in self.imports}
        known_exports = {e["name"].decode() for e in self.exports}
        unknown = sorted(set(import_hosts) - known_imports) + sorted(set(export_hosts) - known_exports)
        if unknown:
            raise ModuleError("host names for what the module neither imports nor exports: " + ", ".join(unknown))

    def type_id(self, ftype):
        return "typeAt(%d)" % self.signature_index[ftype.key()]

    def render(self):
        n = self.name
        out = []
        w = out.append
        w("// Generated by tools/gen_aot_module.py from %s.wasm: the module's descriptor and binding family." % n)
        w("// Do not edit; change the module's sources or the generator instead.")
        w("#include <array>")
        w("#include <mutex>")
        w("")
        w('#include "aot/host/binding_family.h"')
        w('#include "aot/host/module_registry.h"')
        w('#include "%s.h"' % n)
        w("")
        w("namespace {")
        w("")
        w("using namespace tarvo_aot;")
        w("")
        # Types.
        w("// The module's function types the host can convert, in type-section order.")
        w("FuncTypeId typeAt(std::size_t position) {")
        w("  static const std::array<FuncTypeId, %d> ids = [] {" % max(1, len(self.signatures)))
        w("    std::array<FuncTypeId, %d> table{};" % max(1, len(self.signatures)))
        for i, t in enumerate(self.signatures):
            params = ", ".join(VALUE_TYPES[p][2] for p in t.params)
            results = ", ".join(VALUE_TYPES[r][2] for r in t.results)
            w("    table[%d] = funcTypeFor({%s}, {%s});  // %s" % (i, params, results, t.signature()))
        w("    return table;")
        w("  }();")
        w("  return ids[position];")
        w("}")
        w("")
        # Entries.
        if self.imports:
            w("constexpr AotImportEntry kImports[] = {")
            for i in self.imports:
                host = c_string(i["host_name"].encode()) if i["host_name"] else "nullptr"
                sig = c_string(i["ftype"].signature().encode()) if i["kind"] == 0 else "nullptr"
                w("    {%s, %s, %d, %d, %d, %s, %s}," % (c_string(i["module"]), c_string(i["field"]), i["kind"],
                                                      i["module_index"], i["index"], host, sig))
            w("};")
            w("constexpr const char* kImportModules[] = {%s};" % ", ".join(c_string(m) for m in self.import_modules))
        if self.exports:
            w("constexpr AotExportEntry kExports[] = {")
            for e in self.exports:
                host = c_string(e["host_name"].encode()) if e["host_name"] else "nullptr"
                w("    {%s, %d, %s}," % (c_string(e["name"]), e["kind"], host))
            w("};")
        for k, (name, data) in enumerate(self.module["customs"]):
            w("constexpr unsigned char kCustomSection%d[] = {" % k)
            w(byte_array(data) if data else "    0,")
            w("};")
        if self.module["customs"]:
            w("constexpr AotCustomSection kCustomSections[] = {")
            for k, (name, data) in enumerate(self.module["customs"]):
                w("    {%s, kCustomSection%d, %d}," % (c_string(name), k, len(data)))
            w("};")
        w("")
        # Hooks.
        inst = "%s_instance_t" % self.prefix
        w("void instantiate(void* instance, ImportModuleRecord* const* importModules) {")
        w("  // The translated module registers its types once the runtime is up.")
        w("  static std::once_flag initialized;")
        w("  std::call_once(initialized, [] { %s_init_module(); });" % self.prefix)
        args = ["static_cast<%s*>(instance)" % inst]
        for m in self.translated_order:
            args.append("reinterpret_cast<struct Z_%s_instance_t*>(importModules[%d])"
                        % (mangle(m), self.import_modules.index(m)))
        if not self.import_modules:
            w("  (void)importModules;")
        w("  %s_instantiate(%s);" % (self.prefix, ", ".join(args)))
        w("}")
        w("")
        w("void release(void* instance) { %s_free(static_cast<%s*>(instance)); }" % (self.prefix, inst))
        w("")
        w("void bindExports(void* instance, ExportSink& sink) {")
        w("  auto* self = static_cast<%s*>(instance);" % inst)
        if not self.exports:
            w("  (void)self;")
            w("  (void)sink;")
        for e in self.exports:
            p, s = e["position"], e["symbol"]
            if e["kind"] == 0:
                w("  sink.function(%d, %s, reinterpret_cast<wasm_rt_function_ptr_t>(&%s), self);"
                  % (p, self.type_id(e["ftype"]), s))
            elif e["kind"] == 1:
                w("  sink.table(%d, %s(self));" % (p, s))
            elif e["kind"] == 2:
                w("  sink.memory(%d, %s(self));" % (p, s))
            elif e["kind"] == 3:
                w("  sink.global(%d, reinterpret_cast<std::int32_t*>(%s(self)));" % (p, s))
        w("}")
        w("")
        w("void registerCallAdapters(CallAdapterRegistry& registry) {")
        if not self.signatures:
            w("  (void)registry;")
        for i, t in enumerate(self.signatures):
            w("  registry.push_back({typeAt(%d), &CallAdapter<%s>::call, CallAdapter<%s>::kConvertsValues});"
              % (i, t.c_function_type(), t.c_function_type()))
        w("}")
        w("")
        w("void listImportTypes(std::vector<FuncTypeId>& types) {")
        if not self.imports:
            w("  (void)types;")
        for i in self.imports:
            w("  types.push_back(%s);" % (self.type_id(i["ftype"]) if i["kind"] == 0 else "kNoFuncType"))
        w("}")
        w("")
        w("const AotModuleDescriptor kDescriptor = {")
        w('    "%s",' % self.hash)
        w('    "%s",' % n)
        w("    sizeof(%s)," % inst)
        w("    %s, %d," % (("kImports" if self.imports else "nullptr"), len(self.imports)))
        w("    %s, %d," % (("kExports" if self.exports else "nullptr"), len(self.exports)))
        w("    %s, %d," % (("kCustomSections" if self.module["customs"] else "nullptr"),
                           len(self.module["customs"])))
        w("    %s, %d," % (("kImportModules" if self.import_modules else "nullptr"), len(self.import_modules)))
        w("    {&instantiate, &release, &bindExports, &registerCallAdapters, &listImportTypes},")
        w("};")
        w("")
        w("// The module's static initializer.")
        w("[[maybe_unused]] const bool kRegistered = (registerAotModule(kDescriptor), true);")
        w("")
        w("}  // namespace")
        w("")
        # Import glue, with the renamed symbols the translated code calls.
        for i in self.imports:
            record = "struct Z_%s_instance_t* record" % mangle(i["module"])
            k = i["index"]
            if i["kind"] == 0:
                t = i["ftype"]
                result = VALUE_TYPES[t.results[0]][1] if t.results else "void"
                params = [record] + ["%s a%d" % (VALUE_TYPES[p][1], j) for j, p in enumerate(t.params)]
                call_args = ["record"] + ["a%d" % j for j in range(len(t.params))]
                w("// %s.%s %s" % (i["module"].decode(), i["field"].decode(), t.signature()))
                w('extern "C" %s %s(%s) {' % (result, i["renamed"], ", ".join(params)))
                w("  return ImportBridge<%d, %s>::call(%s);" % (k, t.c_function_type(), ", ".join(call_args)))
                w("}")
            else:
                kind = {1: ("wasm_rt_funcref_table_t*", "importedTable"),
                        2: ("wasm_rt_memory_t*", "importedMemory"),
                        3: ("u32*", "importedGlobal")}[i["kind"]]
                w('extern "C" %s %s(%s) {' % (kind[0], i["renamed"], record))
                w("  return %s(record, %d);" % (kind[1], k))
                w("}")
        w("")
        return "\n".join(out)


def rename_imports(text, binding):
    for i in binding.imports:
        text = re.sub(r"\b%s\b" % re.escape(i["symbol"]), i["renamed"], text)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wasm", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--wasm2c", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--host-names")
    args = parser.parse_args()
    if not re.fullmatch(r"[a-z0-9_]+", args.name):
        print("gen_aot_module: the module name must be lower-case letters, digits and _", file=sys.stderr)
        return 1
    with open(args.wasm, "rb") as f:
        wasm = f.read()
    host_names = {}
    if args.host_names:
        with open(args.host_names, encoding="utf-8") as f:
            host_names = json.load(f)
    try:
        binding = Binding(args.name, wasm, parse_module(wasm), host_names)
    except ModuleError as error:
        print("gen_aot_module: %s: %s" % (args.wasm, error), file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        c_path = os.path.join(scratch, args.name + ".c")
        subprocess.run([args.wasm2c, args.wasm, "-n", args.name, "-o", c_path], check=True)
        with open(c_path, encoding="utf-8") as f:
            c_text = f.read()
        with open(os.path.join(scratch, args.name + ".h"), encoding="utf-8") as f:
            h_text = f.read()
    # Every symbol the glue defines or calls must be what wasm2c declared.
    expected = [i["symbol"] for i in binding.imports] + [e["symbol"] for e in binding.exports] + \
        ["%s_instantiate" % binding.prefix, "%s_init_module" % binding.prefix]
    for symbol in expected:
        if not re.search(r"\b%s\b" % re.escape(symbol), h_text):
            print("gen_aot_module: wasm2c output lacks %s" % symbol, file=sys.stderr)
            return 1
    write_if_changed(os.path.join(args.out_dir, args.name + ".c"), rename_imports(c_text, binding))
    write_if_changed(os.path.join(args.out_dir, args.name + ".h"), rename_imports(h_text, binding))
    write_if_changed(os.path.join(args.out_dir, args.name + "_binding.cpp"), binding.render())
    return 0


if __name__ == "__main__":
    sys.exit(main())

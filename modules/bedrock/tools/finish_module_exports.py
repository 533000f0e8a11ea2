#!/usr/bin/env python3
"""Gives a linked module its final export section.

The linker names the memory "memory" and the function table
"__indirect_function_table" and orders exports its own way. This rewrites the export
section so that the memory and the table carry the names given on the command line
and every export appears in the order of the ORDER file (one name a line); an export
missing from the module, or one the list does not name, stops the build.

usage: finish_module_exports.py IN.wasm OUT.wasm ORDER MEMORY_NAME TABLE_NAME
"""
import sys


def read_uleb(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def uleb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def parse_exports(body):
    count, at = read_uleb(body, 0)
    exports = []
    for _ in range(count):
        length, at = read_uleb(body, at)
        name = body[at:at + length].decode("utf-8")
        at += length
        kind = body[at]
        index, at = read_uleb(body, at + 1)
        exports.append((name, kind, index))
    return exports


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source, target, order_file = sys.argv[1:4]
    renamed = dict(pair.split("=", 1) for pair in sys.argv[4:])
    data = open(source, "rb").read()
    with open(order_file, encoding="utf-8") as f:
        order = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    if data[:8] != b"\0asm\1\0\0\0":
        sys.exit(f"finish_module_exports: {source} is not a wasm module")
    out = bytearray(data[:8])
    at = 8
    while at < len(data):
        section_id = data[at]
        size, body_at = read_uleb(data, at + 1)
        body = data[body_at:body_at + size]
        if section_id == 7:
            exports = {renamed.get(name, name): (kind, index) for name, kind, index in parse_exports(body)}
            missing = [name for name in order if name not in exports]
            extra = [name for name in exports if name not in order]
            if missing or extra:
                sys.exit(f"finish_module_exports: missing {missing}, not listed {extra}")
            body = bytearray(uleb(len(order)))
            for name in order:
                kind, index = exports[name]
                encoded = name.encode("utf-8")
                body += uleb(len(encoded)) + encoded + bytes([kind]) + uleb(index)
            body = bytes(body)
        out += bytes([section_id]) + uleb(len(body)) + body
        at = body_at + size
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()

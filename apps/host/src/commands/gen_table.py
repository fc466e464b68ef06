#!/usr/bin/env python3
"""Turns commands.table into the C++ command table (see table.hpp).

Usage: gen_table.py <commands.table> <output.cpp>

Refuses a table with a malformed line, a repeated command, a name outside 9..32 bytes of
lower-case letters and underscores, an unknown kind, enumeration, record or shared key.
"""

import re
import sys

PAGE_KINDS = {
    "string": "string",
    "bool": "boolean",
    "u32": "u32",
    "u64": "u64",
    "f64": "f64",
    "json": "json",
    "strings": "strings",
    "bytes": "bytes",
    "point": "point",
}
COMMAND_KINDS = {"wrapper": "wrapper", "inline": "inline_", "async": "async"}
NAME_RE = re.compile(r"[a-z][a-z_]*[a-z]")
KEY_RE = re.compile(r"[a-z][A-Za-z0-9]*")
TYPE_RE = re.compile(r"[A-Z][A-Za-z0-9]*")


class TableError(Exception):
    pass


def parse_kind(text, where):
    """'u32?' -> (cpp kind, optional, ref kind, ref name)"""
    text = text.strip()
    optional = text.endswith("?")
    defaulted = text.endswith("=")
    if optional or defaulted:
        text = text[:-1].strip()
    words = text.split()
    if len(words) == 1 and words[0] in PAGE_KINDS:
        return PAGE_KINDS[words[0]], optional, defaulted, None, None
    if len(words) == 2 and words[0] in ("enum", "record", "records") and TYPE_RE.fullmatch(words[1]):
        kind = {"enum": "enumeration", "record": "record", "records": "records"}[words[0]]
        ref_kind = "enum" if words[0] == "enum" else "record"
        return kind, optional, defaulted, ref_kind, words[1]
    raise TableError(f"{where}: unknown kind '{text}'")


def cpp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def parse(path):
    shared = {}  # key -> type
    enums = {}  # name -> [values]
    records = {}  # name -> (expected, open, [fields])
    commands = []  # (name, kind, [params], owner, line)
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            where = f"{path}:{number}"
            if not line or line.startswith("#"):
                continue
            if line.startswith("shared "):
                m = re.fullmatch(r"shared (\w+) = (\w+)", line)
                if not m or not TYPE_RE.fullmatch(m.group(2)):
                    raise TableError(f"{where}: malformed shared declaration")
                shared[m.group(1)] = m.group(2)
                continue
            if line.startswith("enum "):
                m = re.fullmatch(r"enum (\w+) = (.+)", line)
                if not m:
                    raise TableError(f"{where}: malformed enumeration")
                values = [v.strip() for v in m.group(2).split("|")]
                if any(not v for v in values) or len(set(values)) != len(values):
                    raise TableError(f"{where}: empty or repeated enumeration value")
                if m.group(1) in enums:
                    raise TableError(f"{where}: enumeration {m.group(1)} declared twice")
                enums[m.group(1)] = values
                continue
            if line.startswith("record "):
                m = re.fullmatch(r'record (\w+) "([^"]+)" = (.+)', line)
                if not m:
                    raise TableError(f"{where}: malformed record")
                name, expected, body = m.groups()
                if name in records:
                    raise TableError(f"{where}: record {name} declared twice")
                if body.strip() == "open":
                    records[name] = (expected, True, [], where)
                    continue
                fields = []
                for part in body.split(";"):
                    fm = re.fullmatch(r"\s*(\w+):\s*(.+?)\s*", part)
                    if not fm:
                        raise TableError(f"{where}: malformed field '{part}'")
                    kind, optional, defaulted, ref_kind, ref = parse_kind(fm.group(2), where)
                    if kind == "records":
                        raise TableError(f"{where}: lists of records are not fields")
                    presence = "optional" if optional else "defaulted" if defaulted else "required"
                    fields.append((fm.group(1), kind, presence, ref_kind, ref))
                records[name] = (expected, False, fields, where)
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) != 4:
                raise TableError(f"{where}: a command line has four columns")
            name, kind, params_text, owner = parts
            if not NAME_RE.fullmatch(name) or not 9 <= len(name) <= 32:
                raise TableError(f"{where}: bad command name '{name}'")
            if kind not in COMMAND_KINDS:
                raise TableError(f"{where}: unknown command kind '{kind}'")
            if not re.fullmatch(r"[a-z][a-z_]*", owner):
                raise TableError(f"{where}: owner is the area's folder name")
            params = []
            if params_text != "-":
                for p in params_text.split(";"):
                    p = p.strip()
                    if p == "@app":
                        params.append(("app", "app", False, None, None))
                    elif p == "@window":
                        params.append(("window", "window", False, None, None))
                    elif p.startswith("@"):
                        m = re.fullmatch(r"@(\w+)(?:=(\w+))?", p)
                        if not m:
                            raise TableError(f"{where}: malformed shared parameter '{p}'")
                        key, type_ = m.group(1), m.group(2)
                        if type_ is None:
                            if key not in shared:
                                raise TableError(f"{where}: shared key '{key}' has no default type")
                            type_ = shared[key]
                        params.append((key, "shared", False, "shared", type_))
                    else:
                        m = re.fullmatch(r"(\w+):\s*(.+)", p)
                        if not m or not KEY_RE.fullmatch(m.group(1)):
                            raise TableError(f"{where}: malformed parameter '{p}'")
                        kind_, optional, defaulted, ref_kind, ref = parse_kind(m.group(2), where)
                        if defaulted:
                            raise TableError(f"{where}: '=' is for record fields only")
                        params.append((m.group(1), kind_, optional, ref_kind, ref))
            keys = [p[0] for p in params]
            if len(set(keys)) != len(keys):
                raise TableError(f"{where}: a parameter key appears twice")
            commands.append((name, kind, params, owner, where))
    names = [c[0] for c in commands]
    if len(set(names)) != len(names):
        dup = sorted({n for n in names if names.count(n) > 1})
        raise TableError(f"{path}: repeated command names {dup}")
    # Every reference resolves.
    for name, (_, _, fields, where) in records.items():
        for field in fields:
            check_ref(field[3], field[4], enums, records, where)
    for c in commands:
        for p in c[2]:
            if p[3] != "shared":
                check_ref(p[3], p[4], enums, records, c[4])
    return shared, enums, records, commands


def check_ref(ref_kind, ref, enums, records, where):
    if ref_kind == "enum" and ref not in enums:
        raise TableError(f"{where}: unknown enumeration {ref}")
    if ref_kind == "record" and ref not in records:
        raise TableError(f"{where}: unknown record {ref}")


def generate(shared, enums, records, commands):
    enum_names = sorted(enums)
    record_names = sorted(records)
    shared_types = sorted(set(shared.values()) | {p[4] for c in commands for p in c[2] if p[3] == "shared"})

    def ref_index(ref_kind, ref):
        if ref_kind == "enum":
            return enum_names.index(ref)
        if ref_kind == "record":
            return record_names.index(ref)
        if ref_kind == "shared":
            return shared_types.index(ref)
        return 0

    commands = sorted(commands, key=lambda c: (len(c[0]), c[0]))
    out = []
    w = out.append
    w("// Generated from commands.table by gen_table.py. Do not edit.")
    w('#include "commands/table.hpp"')
    w("")
    w("#include <algorithm>")
    w("#include <array>")
    w("")
    w("namespace orvane::commands {")
    w("namespace {")
    w("")
    w("using K = ParamKind;")
    w("")
    # Enumeration values.
    w("constexpr std::string_view kEnumValues[] = {")
    offsets = {}
    at = 0
    for n in enum_names:
        offsets[n] = at
        w("    " + ", ".join(cpp_string(v) for v in enums[n]) + ",")
        at += len(enums[n])
    w("};")
    w("")
    w("constexpr Enumeration kEnumerations[] = {")
    for n in enum_names:
        w(f"    {{{cpp_string(n)}, std::span<const std::string_view>(kEnumValues + {offsets[n]}, {len(enums[n])})}},")
    w("};")
    w("")
    # Record fields.
    w("constexpr RecordField kFields[] = {")
    field_offsets = {}
    at = 0
    for n in record_names:
        field_offsets[n] = at
        for key, kind, presence, ref_kind, ref in records[n][2]:
            w(f"    {{{cpp_string(key)}, K::{kind}, FieldPresence::{presence}, {ref_index(ref_kind, ref)}}},")
            at += 1
    if at == 0:
        w('    {"", K::json, FieldPresence::required, 0},')
    w("};")
    w("")
    w("constexpr RecordShape kRecords[] = {")
    for n in record_names:
        expected, open_, fields, _ = records[n]
        w(f"    {{{cpp_string(n)}, {cpp_string(expected)}, {'true' if open_ else 'false'}, "
          f"std::span<const RecordField>(kFields + {field_offsets[n]}, {len(fields)})}},")
    w("};")
    w("")
    w("constexpr std::string_view kSharedTypes[] = {")
    for t in shared_types:
        w(f"    {cpp_string(t)},")
    w("};")
    w("")
    # Parameters.
    w("constexpr Param kParams[] = {")
    param_offsets = []
    at = 0
    for name, kind, params, owner, _ in commands:
        param_offsets.append(at)
        for key, pkind, optional, ref_kind, ref in params:
            w(f"    {{{cpp_string(key)}, K::{pkind}, {'true' if optional else 'false'}, {ref_index(ref_kind, ref)}}},")
            at += 1
    w("};")
    w("")
    w(f"constexpr std::array<Command, {len(commands)}> kCommands = {{{{")
    for i, (name, kind, params, owner, _) in enumerate(commands):
        w(f"    {{{cpp_string(name)}, CommandKind::{COMMAND_KINDS[kind]}, "
          f"std::span<const Param>(kParams + {param_offsets[i]}, {len(params)}), {cpp_string(owner)}}},")
    w("}};")
    w("")
    # First command of each length, and one past the last.
    first = []
    for length in range(0, 34):
        first.append(next((i for i, c in enumerate(commands) if len(c[0]) >= length), len(commands)))
    w("// kFirstOfLength[n]: the first command whose name is n bytes or longer.")
    w("constexpr std::size_t kFirstOfLength[] = {" + ", ".join(str(x) for x in first) + "};")
    w(f"constexpr std::size_t kShortest = {min(len(c[0]) for c in commands)};")
    w(f"constexpr std::size_t kLongest = {max(len(c[0]) for c in commands)};")
    w("")
    w("}  // namespace")
    w("")
    w("std::span<const Command> all_commands() { return kCommands; }")
    w("")
    w("const Command* find_command(std::string_view name) {")
    w("  const std::size_t n = name.size();")
    w("  if (n < kShortest || n > kLongest) return nullptr;")
    w("  for (std::size_t i = kFirstOfLength[n]; i < kFirstOfLength[n + 1]; ++i) {")
    w("    if (kCommands[i].name == name) return &kCommands[i];")
    w("  }")
    w("  return nullptr;")
    w("}")
    w("")
    w("std::span<const Enumeration> enumerations() { return kEnumerations; }")
    w("std::span<const RecordShape> records() { return kRecords; }")
    w("std::span<const std::string_view> shared_types() { return kSharedTypes; }")
    w("")
    w("const Enumeration* find_enumeration(std::string_view name) {")
    w("  for (const auto& e : kEnumerations) {")
    w("    if (e.name == name) return &e;")
    w("  }")
    w("  return nullptr;")
    w("}")
    w("")
    w("const RecordShape* find_record(std::string_view name) {")
    w("  for (const auto& r : kRecords) {")
    w("    if (r.name == name) return &r;")
    w("  }")
    w("  return nullptr;")
    w("}")
    w("")
    w("}  // namespace orvane::commands")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        text = generate(*parse(sys.argv[1]))
    except TableError as e:
        print(f"gen_table: {e}", file=sys.stderr)
        return 1
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

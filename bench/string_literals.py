#!/usr/bin/env python3
"""Writes every string literal of the given C++ files, decoded, one file per
literal, into a folder: the posts of the recogniser's test tables as inputs
for parse_identical.sh. Adjacent literals are joined as the compiler joins
them; raw strings, prefixes (u8, u, U, L) and the usual escapes are read.

usage: string_literals.py OUT_DIR FILE...
"""

import os
import re
import sys

SIMPLE = {"n": "\n", "t": "\t", "r": "\r", "v": "\v", "f": "\f", "a": "\a", "b": "\b",
          "\\": "\\", '"': '"', "'": "'", "?": "?"}


def decode(body):
    """The bytes of a narrow literal's body: UTF-8, except that \\x and
    octal escapes are single bytes."""
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e in SIMPLE:
            out.append(SIMPLE[e])
            i += 2
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(bytes([int(m.group(0), 16)]))
            i += 2 + len(m.group(0))
        elif e == "u":
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        elif e == "U":
            out.append(chr(int(body[i + 2:i + 10], 16)))
            i += 10
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(bytes([int(m.group(0), 8)]))
            i += 1 + len(m.group(0))
        else:
            raise ValueError("unknown escape \\" + e)
    return b"".join(p if isinstance(p, bytes) else p.encode("utf-8", "surrogatepass") for p in out)


def literals(source):
    """The string literals of one source, adjacent ones joined."""
    found = []       # finished literals
    current = None   # the literal being joined, or None
    i = 0
    n = len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
            continue
        if source.startswith("/*", i):
            i = source.index("*/", i) + 2
            continue
        if c.isspace():
            i += 1
            continue
        m = re.match(r'(u8|u|U|L)?R"([^(\s]*)\(', source[i:])
        if m and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")):
            end = source.index(")" + m.group(2) + '"', i + m.end())
            text = source[i + m.end():end].encode("utf-8")
            current = text if current is None else current + text
            i = end + len(m.group(2)) + 2
            continue
        m = re.match(r'(u8|u|U|L)?"', source[i:])
        if m and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_") or m.group(1)):
            j = i + m.end()
            while source[j] != '"':
                j += 2 if source[j] == "\\" else 1
            # Wide literals are never posts (parse reads UTF-8): kept out.
            wide = m.group(1) in ("u", "U", "L")
            text = b"" if wide else decode(source[i + m.end():j])
            current = text if current is None else current + text
            i = j + 1
            continue
        if c == "'":
            # A character literal, or a digit separator (1'000): skipped either way.
            m = re.match(r"'(\\.[^']*|[^'\\])'", source[i:])
            i += m.end() if m else 1
            if current is not None:
                found.append(current)
                current = None
            continue
        if current is not None:
            found.append(current)
            current = None
        i += 1
    if current is not None:
        found.append(current)
    return found


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    seen = set()
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            for text in literals(f.read()):
                if not text or text in seen:
                    continue
                seen.add(text)
                name = os.path.join(out_dir, "%05d" % len(seen))
                with open(name, "wb") as out:
                    out.write(text)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The include graph of src/: no circle between units, no include up the layers.

A unit is a header with the .cc of the same name beside it (a .cc or a header
alone is a unit too); a unit includes another when any of its files names the
other's header in an #include "...". Tests (*_test.cc) and fixtures
(*_fixture.h) are left out of the circles but held to the layers.

Usage: layers_test.py SRC_DIR
"""

import os
import re
import sys

# Each folder of src/ and its rank; a file may include its own folder's
# headers and those of a lower rank, never those of its rank's other folders
# or of a higher one. pattern may be missing.
RANKS = {
    "cli": 3,
    "search": 2,
    "update": 2,
    "pattern": 1,
    "store": 1,
    "support": 0,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def is_test(name):
    return name.endswith("_test.cc") or name.endswith("_fixture.h")


def unit_of(path):
    """The unit of src-relative path: the path without its suffix."""
    stem, _ = os.path.splitext(path)
    return stem


def read_includes(src):
    """{src-relative file: [src-relative header included]} for src's files."""
    files = {}
    for folder in sorted(os.listdir(src)):
        top = os.path.join(src, folder)
        if not os.path.isdir(top):
            continue
        for root, _, names in os.walk(top):
            for name in sorted(names):
                if not (name.endswith(".cc") or name.endswith(".h")):
                    continue
                full = os.path.join(root, name)
                rel = os.path.relpath(full, src)
                incs = []
                with open(full, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if m and os.path.isfile(os.path.join(src, m.group(1))):
                            incs.append(m.group(1))
                files[rel] = incs
    return files


def check_layers(src, files):
    faults = []
    for folder in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, folder)) and folder not in RANKS:
            faults.append(f"src/{folder}: a folder of no known layer")
    for rel, incs in sorted(files.items()):
        mine = rel.split(os.sep)[0]
        for inc in incs:
            theirs = inc.split("/")[0]
            if mine not in RANKS or theirs not in RANKS or theirs == mine:
                continue
            if RANKS[theirs] >= RANKS[mine]:
                faults.append(f"src/{rel}: includes {inc}, not a layer below {mine}")
    return faults


def find_circles(files):
    graph = {}
    for rel, incs in files.items():
        if is_test(rel):
            continue
        u = unit_of(rel)
        graph.setdefault(u, set())
        for inc in incs:
            v = unit_of(inc)
            if v != u and not is_test(inc):
                graph[u].add(v)
    # Tarjan's strongly connected components: every component of more than
    # one unit is a circle.
    index = {}
    low = {}
    stack = []
    on_stack = set()
    circles = []
    counter = [0]

    def visit(u):
        index[u] = low[u] = counter[0]
        counter[0] += 1
        stack.append(u)
        on_stack.add(u)
        for v in sorted(graph.get(u, ())):
            if v not in index:
                visit(v)
                low[u] = min(low[u], low[v])
            elif v in on_stack:
                low[u] = min(low[u], index[v])
        if low[u] == index[u]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == u:
                    break
            if len(comp) > 1:
                circles.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for u in sorted(graph):
        if u not in index:
            visit(u)
    return [f"circle of includes: {' '.join(c)}" for c in sorted(circles)]


def main():
    if len(sys.argv) != 2:
        print("usage: layers_test.py SRC_DIR", file=sys.stderr)
        return 2
    src = sys.argv[1]
    files = read_includes(src)
    if not files:
        print(f"{src}: no sources", file=sys.stderr)
        return 1
    faults = check_layers(src, files) + find_circles(files)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

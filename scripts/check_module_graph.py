#!/usr/bin/env python3
"""Checks that the back end's modules include each other without a circle.

A module is a folder under src/; `#include "other/..."` in any of its files
makes an edge to the module `other`. Prints each circle found, with the
include lines that make it, and exits 1; exits 0 when there is none.
Usage: check_module_graph.py [SRC_DIR]   (default: the src/ beside scripts/)
"""
import collections
import pathlib
import re
import sys
from collections import deque

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/')


def module_graph(src):
    modules = {p.name for p in src.iterdir() if p.is_dir()}
    edges = collections.defaultdict(dict)  # module -> {module: example include}
    for mod in sorted(modules):
        for path in sorted((src / mod).rglob('*')):
            if path.suffix not in ('.cpp', '.hpp', '.h'):
                continue
            for line in path.read_text(errors='replace').splitlines():
                m = INCLUDE.match(line)
                if m and m.group(1) in modules and m.group(1) != mod:
                    edges[mod].setdefault(m.group(1), f'{path.relative_to(src)}: {line.strip()}')
    return modules, edges


def path_between(edges, start, goal):
    """A shortest chain of modules from start to goal, or None."""
    came = {start: None}
    queue = deque([start])
    while queue:
        at = queue.popleft()
        if at == goal:
            chain = []
            while at is not None:
                chain.append(at)
                at = came[at]
            return chain[::-1]
        for nxt in sorted(edges.get(at, {})):
            if nxt not in came:
                came[nxt] = at
                queue.append(nxt)
    return None


def main():
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / 'src'
    modules, edges = module_graph(src)
    seen = set()
    circles = []
    for a in sorted(edges):
        for b in sorted(edges[a]):
            back = path_between(edges, b, a)
            if back is None:
                continue
            circle = [a] + back
            key = frozenset(circle)
            if key in seen:
                continue
            seen.add(key)
            circles.append(circle)
    for circle in circles:
        print('modules include each other in a circle: ' + ' -> '.join(circle))
        for x, y in zip(circle, circle[1:]):
            print('    ' + edges[x][y])
    if circles:
        return 1
    print(f'{len(modules)} modules, no circle')
    return 0


if __name__ == '__main__':
    sys.exit(main())

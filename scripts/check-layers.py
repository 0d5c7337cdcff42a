#!/usr/bin/env python3
"""The layer check: every #include "folder/..." of a source file under
SRC/<folder>/ must name its own folder or one its line of the table allows
(scripts/layers.txt, or --table). Prints each include that runs against the
table and exits 1 when there is one; 0 when every include keeps to it.

usage: check-layers.py [--table TABLE] SRC
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"', re.MULTILINE)
SOURCES = ('.c', '.cpp', '.h', '.hpp', '.rc', '.mc')


def read_table(path):
    allowed = {}
    with open(path, encoding='utf-8') as table:
        for number, line in enumerate(table, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            folder, sep, rest = line.partition(':')
            if not sep or not folder.strip():
                sys.exit('%s:%d: expected "folder: folders it may include"' % (path, number))
            allowed[folder.strip()] = set(rest.split())
    return allowed


def check(source_root, allowed):
    faults = []
    for folder in sorted(os.listdir(source_root)):
        root = os.path.join(source_root, folder)
        if not os.path.isdir(root):
            continue
        if folder not in allowed:
            faults.append('%s: a folder the layer table does not name' % root)
            continue
        for directory, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding='utf-8', errors='replace') as source:
                    text = source.read()
                for match in INCLUDE.finditer(text):
                    target = match.group(1)
                    if target == folder or target in allowed[folder]:
                        continue
                    line = text.count('\n', 0, match.start()) + 1
                    faults.append('%s:%d: %s includes "%s/...", which its layer may not'
                                  % (path, line, folder, target))
    return faults


def main(arguments):
    table = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'layers.txt')
    if len(arguments) >= 2 and arguments[0] == '--table':
        table = arguments[1]
        arguments = arguments[2:]
    if len(arguments) != 1:
        sys.exit(__doc__)
    faults = check(arguments[0], read_table(table))
    for fault in faults:
        print(fault)
    if faults:
        print('layer check: %d include(s) against %s' % (len(faults), table))
        return 1
    print('layer check: every include of %s keeps to %s' % (arguments[0], table))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

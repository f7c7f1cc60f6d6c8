#!/usr/bin/env python3
"""Hands a header's comments to Doxygen:   doxygen_filter.py HEADER

Driftglow's headers document their contracts in plain // comments. A
comment line of its own becomes a /// line, so it documents the declaration
below it; the comment that opens the file, above #pragma once, becomes the
file's description (the pragma's line turns into @file, so line numbers in
warnings stay those of the header). Text that Doxygen would read as markup
of its own (a backslash, <driftglow/...>, #name, %s) is escaped.
"""
import re
import sys

def escape(text):
    # `code` spans and header names (<driftglow/...>, <GL/gl.h>) pass as code;
    # the rest is escaped.
    parts = re.split(r'(`[^`]*`|<[A-Za-z0-9_/.]+\.h>)', text)
    for i, part in enumerate(parts):
        if i % 2:
            parts[i] = part if part.startswith('`') else f'`{part}`'
        else:
            parts[i] = re.sub(r'([\\%#@&$<>])', r'\\\1', part)
    return ''.join(parts)


lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
seen_pragma = False
out = []
for line in lines:
    match = re.match(r'^(\s*)//(?!/)\s?(.*)$', line)
    if line.strip() == '#pragma once' and not seen_pragma:
        seen_pragma = True
        out.append('/// @file')
    elif match:
        out.append(f'{match.group(1)}/// {escape(match.group(2))}'.rstrip())
    else:
        out.append(line)
sys.stdout.write('\n'.join(out))

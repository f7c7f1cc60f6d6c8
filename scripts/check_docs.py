#!/usr/bin/env python3
"""Fails when the README or a guide under docs/ names a function, a path in
the tree, a header or a script that does not exist.

  scripts/check_docs.py [ROOT]

What it checks, in `code` spans and code blocks:
  - paths in the tree (src/..., scripts/..., tests/..., docs/..., ...),
  - headers <driftglow/...> (public ones, or written by the build),
  - `bash scripts/NAME.sh` commands,
  - functions, written as name(...) or Class::member: the name must be
    declared or defined in the framework's sources or the examples.
The package list of docs/using.md must be the framework_packages of
scripts/setup.sh. The shell blocks (```sh) of docs/using.md are run, not only read, by
scripts/check_doc_commands.sh in the installed-package checks.
"""
import glob
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
docs = [os.path.join(root, 'README.md')] + sorted(glob.glob(os.path.join(root, 'docs', '*.md')))
tree_dirs = ('src/', 'scripts/', 'tests/', 'tools/', 'fuzz/', 'bench/', 'examples/', 'docs/', 'cmake/', '.ci/')
# Headers the build writes: the template or the list they come from.
generated = {
    'driftglow/version.h': 'src/driftglow/core/version.h.in',
    'driftglow/gl/gl_entry_point_groups.h': 'src/driftglow/gl/gl_entry_point_list.h',
    'driftglow/gl/gl_entry_point_names.h': 'src/driftglow/gl/gl_entry_point_list.h',
    'driftglow/gl/glx_entry_point_names.h': 'src/driftglow/gl/glx_entry_point_list.h',
}

sources = []
for pattern in ('src/**/*.h', 'src/**/*.cpp', 'src/**/*.in', 'examples/*.cpp'):
    sources += glob.glob(os.path.join(root, pattern), recursive=True)
code = '\n'.join(open(f, encoding='utf-8', errors='replace').read() for f in sources)
known_names = set(re.findall(r'\b([A-Za-z_][A-Za-z0-9_]*)\s*\(', code)) | set(re.findall(r'\b(?:class|struct|enum class|using)\s+([A-Za-z_][A-Za-z0-9_]*)', code))

def spans(text):
    for block in re.findall(r'^    (.*)$', text, re.M):  # indented code blocks
        yield block
    for block in re.findall(r'```.*?\n(.*?)```', text, re.S):
        yield block
    for span in re.findall(r'`([^`\n]+)`', text):
        yield span

problems = []
def check_path(doc, token):
    token = token.rstrip('.,:;)')
    token = re.sub(r'[\[\(].*$', '', token)
    if not token.startswith(tree_dirs):
        return
    # Upper-case segments are placeholders: fuzz/corpus/TARGET.
    token = re.sub(r'(?<=/)[A-Z][A-Z_]+(?=[/.]|$)', '*', token)
    if any(c in token for c in '*?'):
        if not glob.glob(os.path.join(root, token)):
            problems.append(f'{doc}: no path matches {token}')
        return
    if not os.path.exists(os.path.join(root, token)):
        problems.append(f'{doc}: no {token} in the tree')

for doc in docs:
    name = os.path.relpath(doc, root)
    text = open(doc, encoding='utf-8').read()
    # Markdown links to files of the tree.
    for target in re.findall(r'\]\(([^)#\s]+)\)', text):
        if '://' in target:
            continue
        path = os.path.normpath(os.path.join(os.path.dirname(doc), target))
        if not os.path.exists(path):
            problems.append(f'{name}: link to missing {target}')
    for span in spans(text):
        for header in re.findall(r'<(driftglow/[A-Za-z0-9_/.]+\.h)>', span):
            path = generated.get(header, 'src/' + header)
            if not os.path.exists(os.path.join(root, path)):
                problems.append(f'{name}: no header <{header}>')
            elif '/internal/' in header:
                problems.append(f'{name}: names the internal header <{header}>')
        for script in re.findall(r'bash\s+(scripts/[A-Za-z0-9_.-]+)', span):
            check_path(name, script)
        for token in re.split(r'[\s"\'=]+', span):
            check_path(name, token)
        for function in re.findall(r'(?:^|[^A-Za-z0-9_.:/-])((?:[A-Za-z_][A-Za-z0-9_]*::)*[a-z_][A-Za-z0-9_]*)\(', span):
            last = function.split('::')[-1]
            if function.startswith(('std::', 'gl', 'glX', 'glu', 'glut', 'png_', 'jpeg_', 'archive_', 'stbi', 'SOIL', 'il', 'PHYSFS', 'XXH', 'blake2')) or last in ('find_package', 'target_link_libraries', 'include', 'FetchContent_Declare', 'FetchContent_MakeAvailable', 'pkg', 'main', 'sizeof', 'fx', 'pixel'):
                continue
            if last not in known_names:
                problems.append(f'{name}: no function {function} in the sources')
        # A bare camelCase name is a function or member too.
        for bare in re.findall(r'^([a-z]{2,}[a-z0-9]*[A-Z][A-Za-z0-9_]*)$', span.strip()):
            if not bare.startswith(('gl', 'glX', 'glu', 'glut', 'stbi', 'il')) and bare not in known_names:
                problems.append(f'{name}: no function {bare} in the sources')
        for qualified in re.findall(r'\b([A-Z][A-Za-z0-9_]*)::([a-z][A-Za-z0-9_]*)\b', span):
            if qualified[0] in ('std', 'GTest', 'Driftglow', 'OpenGL', 'GLUT', 'ZLIB', 'JPEG', 'PNG', 'LibArchive', 'BZip2', 'LibLZMA', 'DevIL', 'Libdeflate'):
                continue
            if qualified[1] not in known_names:
                problems.append(f'{name}: no member {qualified[0]}::{qualified[1]} in the sources')

# The guide's list of the packages the libraries need is setup.sh's list.
setup = open(os.path.join(root, 'scripts', 'setup.sh'), encoding='utf-8').read()
framework = re.search(r'framework_packages=\((.*?)\)', setup, re.S)
guide = open(os.path.join(root, 'docs', 'using.md'), encoding='utf-8').read()
guide = re.sub(r'```.*?```', '', guide, flags=re.S)
listed = [span for span in re.findall(r'`([^`]+)`', guide) if span.startswith('cmake ninja-build')]
if not framework or len(listed) != 1:
    problems.append('docs/using.md: no one package list beside the framework_packages of scripts/setup.sh')
elif set(listed[0].split()) != set(framework.group(1).split()):
    problems.append('docs/using.md: the package list differs from framework_packages in scripts/setup.sh: '
                    + ' '.join(sorted(set(listed[0].split()) ^ set(framework.group(1).split()))))

for p in sorted(set(problems)):
    print(p)
sys.exit(1 if problems else 0)

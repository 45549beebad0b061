#!/usr/bin/env bash
# Lists the functions declared in the window's headers (src/ui/core, src/ui/panels) that only the
# tests (the tests/ folders, bench/) call, or that nothing calls: either the program runs them or they
# go. Names are matched as words, outside comments and strings; a declaration or definition is no
# call. Constructors, destructors, operators and virtual overrides are left out (the language or
# Qt calls them), and so are a class's one-line getters of its parts. Exits with 1 and prints the
# list when it is not empty.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v ctags-universal >/dev/null || {
  echo "check-test-only: ctags-universal is missing (scripts/install-deps.sh installs it)"
  exit 2
}
exec python3 - "$@" <<'EOF'
import collections, os, re, subprocess, sys

def files(top, pred=lambda p: True):
    out = []
    for d, _, names in os.walk(top):
        for n in names:
            p = os.path.join(d, n)
            if n.endswith((".cpp", ".hpp", ".h")) and pred(p):
                out.append(p)
    return sorted(out)

def is_test(p):
    return "/tests/" in p or p.startswith("bench/")

headers = [p for p in files("src/ui/core") + files("src/ui/panels")
           if p.endswith((".hpp", ".h")) and not is_test(p)]
program = files("src", lambda p: not is_test(p))
tests = files("src/ui", is_test) + files("bench")

def tags(paths):
    cmd = ["ctags-universal", "--languages=C++", "--langmap=C++:+.hpp", "--kinds-C++=+p",
           "--fields-C++=+{properties}", "-x", "--_xformat=%N\t%K\t%s\t%F\t%n\t%{C++.properties}\t%{scopeKind}"]
    res = subprocess.run(cmd + paths, capture_output=True, text=True, check=True)
    for line in res.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) == 7 and parts[1] in ("prototype", "function"):
            yield parts[:6] + [parts[6] in ("class", "struct")]

def getter(path, line):
    # A class's one-line handle on a part or counter of it (`QLabel* title() const { return
    # title_; }`) is how the tests name that part: it holds no rule of its own.
    with open(path, encoding="utf-8") as f:
        text = f.readlines()[line - 1]
    return re.search(r"\{\s*return\s+[^;{}?+*/%|&=!]*;\s*\}", text) is not None

declared = {}  # name -> first "file:line" it is declared at
for name, kind, scope, path, line, props, member in tags(headers):
    last = scope.rsplit("::", 1)[-1]
    if name == last or name.startswith(("~", "operator")) or "override" in props:
        continue
    if name in ("to_json", "from_json", "main") or name.startswith("__anon"):
        continue  # found by nlohmann's lookup, the entry, a lambda
    if member and kind == "function" and getter(path, int(line)):
        continue
    declared.setdefault(name, f"{path}:{line}")

# Declarations and definitions anywhere in the program: the lines that name a function without
# calling it.
own_lines = collections.defaultdict(set)
for name, kind, scope, path, line, props, member in tags(program):
    if name in declared:
        own_lines[(path, int(line))].add(name)

comment_or_string = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
word = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")

def blank(m):
    return re.sub(r"[^\n]", " ", m.group(0))

def uses(paths, skip_own):
    count = collections.Counter()
    for p in paths:
        with open(p, encoding="utf-8", errors="replace") as f:
            text = comment_or_string.sub(blank, f.read())
        for n, line in enumerate(text.split("\n"), 1):
            own = own_lines.get((p, n), set()) if skip_own else set()
            seen = set()
            for w in word.findall(line):
                if w in declared:
                    if w in own and w not in seen:
                        seen.add(w)  # the declaration's own mention
                        continue
                    count[w] += 1
    return count

in_program = uses(program, True)
in_tests = uses(tests, False)
dead = sorted((declared[n], n) for n in declared if in_program[n] == 0)
for where, name in dead:
    who = "tests only" if in_tests[name] else "no caller"
    print(f"{where}: {name} ({who})")
print(f"check-test-only: {len(dead)} functions the program never calls")
sys.exit(1 if dead else 0)
EOF

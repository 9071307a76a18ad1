#!/usr/bin/env bash
# Runs the tour of README.md ("A tour of vxsafe-scan") command by command and checks that each
# gives the output README shows under it.
#
#   bash scripts/tour.sh          in a fresh clone of this repository's HEAD (built there first)
#   bash scripts/tour.sh --here   in this tree, with its build/linux as it is
#
# In the tour, a line "$ COMMAND" of an indented block is run (all in one shell, from the top of
# the tree, so "export" and "cd" carry over) and the block's lines up to the next "$ " are the
# expected output, standard output and standard error together; a line "..." stands for any
# number of lines. /tmp/try is replaced by a private directory. JOBS=N builds with N jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
here=0
for arg in "$@"; do
  case "$arg" in
    --here) here=1 ;;
    *) echo "tour.sh: unknown argument $arg (--here)" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d /tmp/vxsafe-tour.XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ "$here" -eq 1 ]; then
  tree=$repo
  if [ ! -x build/linux/vxsafe-scan ]; then
    echo "tour.sh: no build/linux/vxsafe-scan here; build it first (README: Building)" >&2
    exit 2
  fi
else
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "tour.sh: note: uncommitted changes are not in the clone (--here runs them)" >&2
  fi
  tree=$work/clone
  git clone -q "$repo" "$tree"
  (cd "$tree" && cmake --preset linux >/dev/null &&
    cmake --build --preset linux -j "${JOBS:-$(nproc)}" --target VxsafeFlt vxsafe-scan >/dev/null)
fi

python3 - "$repo/README.md" "$tree" "$work/try" <<'PY'
import re, shlex, subprocess, sys

readme, tree, try_dir = sys.argv[1:4]
lines = open(readme, encoding="utf-8").read().split("\n")

# The tour section: from its heading to the next heading of the same level.
start = next(i for i, l in enumerate(lines) if l.strip() == "## A tour of vxsafe-scan")
end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))

steps = []  # (README line number, command, expected lines)
in_block = False
for i in range(start, end):
    line = lines[i]
    indented = line.startswith("    ")
    if not indented and line.strip():
        in_block = False
        continue
    if indented and line[4:].startswith("$ "):
        steps.append((i + 1, line[6:], []))
        in_block = True
    elif in_block and steps:
        steps[-1][2].append(line[4:] if indented else "")

def fix(text):
    return text.replace("/tmp/try", try_dir)

# One shell for every step; a marker line before each step splits the output.
marker = "@@vxsafe-tour-step@@"
script = ["set +e", "cd " + shlex.quote(tree)]
for n, (line_no, command, _) in enumerate(steps):
    script.append("echo %s%d" % (marker, n))
    script.append("{ %s ; } 2>&1" % fix(command))
run = subprocess.run(["bash", "-c", "\n".join(script)], stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT, text=True, errors="replace", cwd=tree)
outputs = {}
current = None
for line in run.stdout.split("\n"):
    m = re.fullmatch(re.escape(marker) + r"(\d+)", line)
    if m:
        current = int(m.group(1))
        outputs[current] = []
    elif current is not None:
        outputs[current].append(line)

def strip(block):
    block = list(block)
    while block and not block[-1].strip():
        block.pop()
    return block

def matches(expected, actual):
    # "..." matches any number of lines.
    if not expected:
        return not actual
    if expected[0].strip() == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])

failures = 0
for n, (line_no, command, expected) in enumerate(steps):
    want = strip(fix(l) for l in expected)
    got = strip(outputs.get(n, ["(the step did not run)"]))
    if matches(want, got):
        continue
    failures += 1
    print("README.md:%d: $ %s" % (line_no, command))
    print("  README shows:")
    for l in want:
        print("    | " + l)
    print("  the command gave:")
    for l in got:
        print("    | " + l)
    print()
print("tour: %d of %d step(s) give what README shows" % (len(steps) - failures, len(steps)))
sys.exit(1 if failures else 0)
PY

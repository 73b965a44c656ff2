#!/usr/bin/env python3
"""Runs clang-tidy (the checks of .clang-tidy) over the project's own sources in a build's
compile_commands.json and ends with 1 on any finding, 2 when it cannot run.

    python3 scripts/lint.py [--build DIR] [--jobs N] [--folders NAME ...] [FILE ...]

By default it checks the program's code (src/, config/, tools/); `--folders tests bench` checks
the tests and benchmarks instead, with the checks that tests/.clang-tidy and bench/.clang-tidy
leave out. `ctest -L lint` runs both (the tests `lint` and `lint_tests`).

A file found clean is remembered in DIR/lint-clean/, keyed on clang-tidy's version, the
.clang-tidy files that apply to it, the file's compile command and the contents of the file and
of every header it included at its last build (ninja's dependency log); a later run passes it
over while none of them changed.
"""
import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The folders whose translation units are linted by default; generated sources in the build never.
FOLDERS = ("src", "config", "tools")
# One finding: its place (none for some of clang-tidy's own), its text and its check.
FINDING = re.compile(r"^(?:(\S+):(\d+):(\d+): )?(warning|error): (.*) \[([\w.,-]+)\]$")


def find_clang_tidy():
    for name in ("clang-tidy-14", "clang-tidy"):
        path = shutil.which(name)
        if path:
            return path
    return None


def own_file(path, build, folders):
    rel = os.path.relpath(path, ROOT)
    if rel.startswith("..") or os.path.abspath(path).startswith(build + os.sep):
        return False
    return rel.split(os.sep, 1)[0] in folders


def ninja_deps(build):
    """Maps each object file (absolute) to the files it was built from, per ninja's log."""
    try:
        out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True,
                             check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            target, _, state = line.partition(": #deps")
            valid = "(VALID)" in state
            current = os.path.normpath(os.path.join(build, target)) if valid else None
            if current:
                deps[current] = []
        elif current:
            deps[current].append(os.path.normpath(os.path.join(build, line.strip())))
    return deps


class ContentHashes:
    def __init__(self):
        self.known = {}

    def __call__(self, path):
        if path not in self.known:
            try:
                with open(path, "rb") as f:
                    self.known[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self.known[path] = "missing"
        return self.known[path]


def object_of(entry):
    """The object file a compile command writes (its -o), or "" when it names none."""
    if "output" in entry:
        return entry["output"]
    words = entry.get("arguments") or shlex.split(entry.get("command", ""))
    for i, word in enumerate(words[:-1]):
        if word == "-o":
            return words[i + 1]
    return ""


def configs_of(path):
    """The .clang-tidy files that apply to a file of the project: its folder's and those above."""
    found, folder = [], os.path.dirname(path)
    while True:
        config = os.path.join(folder, ".clang-tidy")
        if os.path.exists(config):
            found.append(config)
        if folder == ROOT or os.path.dirname(folder) == folder:
            return found
        folder = os.path.dirname(folder)


def clean_key(entry, obj, inputs, base, hashes):
    """The key of one file's clean result, or None when its inputs are not known: never built,
    or changed since the build (an include added since is not in ninja's log yet)."""
    if inputs is None:
        return None
    try:
        built = os.path.getmtime(obj)
        if any(os.path.getmtime(p) > built for p in [entry["file"]] + inputs):
            return None
    except OSError:
        return None
    h = hashlib.sha256(base.encode())
    for config in configs_of(entry["file"]):
        h.update(config.encode() + b"\0" + hashes(config).encode())
    h.update(entry.get("command", " ".join(entry.get("arguments", []))).encode())
    for path in [entry["file"]] + sorted(inputs):
        h.update(path.encode() + b"\0" + hashes(path).encode())
    return h.hexdigest()


class Linter:
    """Runs clang-tidy on one file of the database at a time, passing over the ones found clean."""

    def __init__(self, tidy, build, entries):
        self.base = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
        self.tidy, self.build, self.entries = tidy, build, entries
        self.deps = ninja_deps(build)
        self.hashes = ContentHashes()
        self.stamps = os.path.join(build, "lint-clean")
        os.makedirs(self.stamps, exist_ok=True)

    def __call__(self, path):
        """Returns the file, clang-tidy's exit code, its output and whether it was passed over."""
        entry = self.entries[path]
        obj = os.path.normpath(os.path.join(entry["directory"], object_of(entry)))
        key = clean_key(entry, obj, self.deps.get(obj), self.base, self.hashes)
        stamp = os.path.join(self.stamps, key) if key else None
        if stamp and os.path.exists(stamp):
            return path, 0, "", True
        run = subprocess.run(
            [self.tidy, "-p", self.build, "--quiet", "--warnings-as-errors=*", path],
            capture_output=True, text=True)
        if run.returncode == 0 and stamp:
            open(stamp, "w").close()
        return path, run.returncode, run.stdout + run.stderr, False


def add_findings(findings, path, rc, text):
    """Adds the findings of one file's output, each with the lines that show it, once each: a
    header's finding comes again from every file that includes it."""
    lines = text.splitlines()
    current = None
    for line in lines:
        if FINDING.match(line):
            current = None if line in findings else findings.setdefault(line, [])
        elif re.match(r"^\d+ (warning|error)s? (generated|treated as errors)", line):
            current = None
        elif current is not None:
            current.append(line)
    if not any(FINDING.match(line) for line in lines):
        findings[f"{os.path.relpath(path, ROOT)}: clang-tidy ended with {rc}"] = lines


def count_by_check(findings):
    counts = collections.Counter()
    for headline in findings:
        m = FINDING.match(headline)
        for name in (m.group(6).split(",") if m else ["(clang-tidy failed)"]):
            if not name.startswith("-"):  # "-warnings-as-errors"
                counts[name] += 1
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("LINT_JOBS", "4")))
    parser.add_argument("--folders", nargs="+", default=FOLDERS, metavar="NAME",
                        help="top folders of the project whose files are checked")
    parser.add_argument("files", nargs="*", help="only these files of those folders")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    tidy = find_clang_tidy()
    if not tidy:
        print("lint: clang-tidy not found (bash scripts/setup.sh installs it)", file=sys.stderr)
        return 2
    try:
        with open(os.path.join(build, "compile_commands.json")) as f:
            database = json.load(f)
    except OSError as e:
        print(f"lint: no compilation database in {build}: {e}", file=sys.stderr)
        return 2

    wanted = {os.path.abspath(p) for p in args.files}
    entries = {}
    for entry in database:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if own_file(path, build, args.folders) and (not wanted or path in wanted):
            entries[path] = dict(entry, file=path)
    if not entries:
        print("lint: no files to check", file=sys.stderr)
        return 2

    findings = collections.OrderedDict()
    failed, passed_over = 0, 0
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        for path, rc, text, cached in pool.map(Linter(tidy, build, entries), sorted(entries)):
            passed_over += cached
            if rc != 0:
                failed += 1
                add_findings(findings, path, rc, text)

    for headline, lines in findings.items():
        print("\n".join([headline] + lines))
    summary = f"lint: {len(entries)} files, {passed_over} unchanged since found clean"
    if not failed:
        print(f"{summary}; no findings")
        return 0
    print(f"{summary}; {len(findings)} findings in {failed} files:")
    for name, count in count_by_check(findings).most_common():
        print(f"  {count:4} {name}")
    return 1


if __name__ == "__main__":
    sys.exit(main())

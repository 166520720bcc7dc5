#!/usr/bin/env python3
"""Fails when a file under src/ includes one from a folder it must not reach.

Each folder may include from the folders listed for it (and from itself);
the list runs downward only: translation (the texts a person reads, in
their language) and text at the bottom, then script and http, the
share model, the services (none of which reaches another), and above them
the resolve entry, the hand-off forms, the configuration file and the
reader of the browsers' cookie stores, the local link service above the
resolve entry, with the command line and the window
on top.
"""
import pathlib
import re
import sys

CORE = ["translation", "text", "script", "http", "share"]
SERVICES = ["services/lanzou", "services/chengtong", "services/baidu"]
ALLOWED = {
    "translation": [],
    "text": ["translation"],
    "script": ["translation", "text"],
    "http": ["translation", "text", "script"],
    "share": ["translation", "text", "script", "http"],
    **{service: CORE for service in SERVICES},
    "resolve": CORE + SERVICES,
    "handoff": CORE,
    "config": CORE,
    "browser_cookies": CORE,
    "serve": CORE + ["resolve", "handoff"],
    "cli": CORE + SERVICES + ["resolve", "handoff", "config", "browser_cookies", "serve"],
    "app": CORE + SERVICES + ["resolve", "handoff", "config", "browser_cookies"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path: str) -> str | None:
    """The folder of ALLOWED that a path inside src/ belongs to."""
    for folder in sorted(ALLOWED, key=len, reverse=True):
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    problems = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        relative = file.relative_to(src).as_posix()
        owner = folder_of(relative)
        if owner is None:
            if "/" in relative:
                problems.append(f"{relative}: its folder is not in the layer table")
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = folder_of(match.group(1))
            if target is None or target == owner or target in ALLOWED[owner]:
                continue
            problems.append(f"{relative}:{number}: {owner} may not include {match.group(1)}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) point the wrong way", file=sys.stderr)
        return 1
    print("every include under src/ points downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())

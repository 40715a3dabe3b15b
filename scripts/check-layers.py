#!/usr/bin/env python3
"""Fails when a source file includes across a layer it must not reach.

Each folder lists the project folders its files may include; the first matching prefix decides.
Folders without Qt also may not include a Qt header.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# folder -> (project folders it may include, Qt allowed)
RULES = [
    ("Shared/Base", ["Shared/Base"], False),
    ("Shared/Qt", ["Shared/Base", "Shared/Qt"], True),
    ("Daemon", ["Daemon", "Shared/Base"], False),
    ("Widgets", ["Widgets", "Shared", "App/Core", "App/Design"], True),
    ("App/Core", ["App/Core", "Shared"], True),
    ("App/Data", ["App/Data", "App/Core", "Shared"], True),
    ("App/VPN", ["App/VPN", "App/Data", "App/Core", "Shared"], True),
    ("App/Update", ["App/Update", "App/Data", "App/Core", "Shared"], True),
    ("App/Design", ["App/Design", "App/Core", "Shared/Base"], True),
    ("App/State", ["App/State", "App/AppServices.hpp", "App/UserNotifications.hpp", "App/VPN",
                   "App/Data", "App/Core", "Shared"], True),
    ("App/UI", ["App/UI", "App/State", "App/AppServices.hpp", "App/UserNotifications.hpp",
                "App/Update", "App/VPN", "App/Data", "App/Design", "App/Core", "Shared"], True),
    ("App/Shell", ["App/Shell", "App/UI", "App/State", "App/AppServices.hpp", "App/Autostart.hpp",
                   "App/UserNotifications.hpp", "App/FreedesktopNotifications.hpp", "App/Update",
                   "App/VPN", "App/Data", "App/Design", "App/Core", "Shared"], True),
    # The program and the services it puts together: anything of the application, never the
    # benchmarks, tests or the daemon's sources.
    ("App", ["App", "Shared"], True),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
PROJECT_TOP = ("App/", "Shared/", "Daemon/", "Widgets/", "bench/", "tests/", "tools/")


def rule_for(path: str):
    for folder, allowed, qt in RULES:
        if path == folder or path.startswith(folder + "/"):
            return folder, allowed, qt
    return None


def main() -> int:
    problems = []
    for file in sorted(ROOT.glob("**/*")):
        if file.suffix not in (".cpp", ".hpp", ".h") or not file.is_file():
            continue
        rel = file.relative_to(ROOT).as_posix()
        if rel.startswith("build/"):
            continue
        rule = rule_for(rel)
        if rule is None:
            continue
        folder, allowed, qt = rule
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, target = match.groups()
            if kind == '"' and target.startswith(PROJECT_TOP):
                if not any(target == a or target.startswith(a + "/") for a in allowed):
                    problems.append(f"{rel}:{number}: {folder} may not include {target}")
            elif kind == "<" and not qt and re.match(r"Q[A-Za-z]|Qt", target):
                problems.append(f"{rel}:{number}: {folder} has no Qt, yet includes <{target}>")
    for problem in problems:
        print(problem)
    if problems:
        print(f"layers: {len(problems)} include(s) cross a layer", file=sys.stderr)
        return 1
    print("layers: every include stays within its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())

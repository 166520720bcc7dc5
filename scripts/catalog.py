#!/usr/bin/env python3
"""Keeps po/*.po in step with the texts of src/.

  scripts/catalog.py check   fails when a text xgettext finds in src/ is
                             missing from a catalog, untranslated or fuzzy,
                             or when a catalog holds a text src/ no longer has
  scripts/catalog.py update  merges the texts of src/ into every catalog
                             (new ones untranslated, for a translator)

Texts are found through the names of src/translation/translation.h and
MakeFailure's detail (which it translates itself).
"""
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
KEYWORDS = [
    "Translate",
    "WindowText",
    "CountedWindowText:1,2",
    "TranslatePlural:1,2",
    "ForTranslation",
    "MakeFailure:3",
    "ListingTooLarge:2",
    "InterfaceStepFailure:3",
]


def extract(pot: pathlib.Path) -> None:
    sources = sorted(
        path.relative_to(ROOT).as_posix()
        for path in (ROOT / "src").rglob("*")
        if path.suffix in (".cpp", ".h")
    )
    subprocess.run(
        ["xgettext", "--language=C++", "--from-code=UTF-8", "--add-comments=TRANSLATORS:",
         "--package-name=morvane", "--sort-by-file", "--no-wrap", "-k",
         *(f"--keyword={keyword}" for keyword in KEYWORDS), f"--output={pot}", *sources],
        cwd=ROOT, check=True)


def catalogs() -> list[pathlib.Path]:
    return sorted((ROOT / "po").glob("*.po"))


def check(pot: pathlib.Path) -> int:
    failed = False
    for catalog in catalogs():
        # Every text of src/ translated, and no fuzzy guess taken as one.
        missing = subprocess.run(["msgcmp", str(catalog), str(pot)])
        # Nothing left over that src/ no longer says.
        stale = subprocess.run(["msgcmp", "--use-untranslated", str(pot), str(catalog)])
        # Formats intact; the counts name what is untranslated or fuzzy.
        statistics = subprocess.run(
            ["msgfmt", "--check", "--statistics", "--output-file=/dev/null", str(catalog)],
            capture_output=True, text=True)
        counts = statistics.stderr.strip()
        print(f"{catalog.relative_to(ROOT)}: {counts}")
        if missing.returncode or stale.returncode or statistics.returncode or \
                "untranslated" in counts or "fuzzy" in counts:
            failed = True
    if failed:
        print("run scripts/catalog.py update, then translate what it marks", file=sys.stderr)
        return 1
    return 0


def update(pot: pathlib.Path) -> int:
    for catalog in catalogs():
        subprocess.run(["msgmerge", "--quiet", "--update", "--backup=none", "--no-wrap",
                        "--no-fuzzy-matching", str(catalog), str(pot)], check=True)
        # Texts src/ no longer has are dropped, not kept as obsolete entries.
        subprocess.run(["msgattrib", "--no-obsolete", "--no-wrap", f"--output-file={catalog}",
                        str(catalog)], check=True)
        print(f"updated {catalog.relative_to(ROOT)}")
    return 0


def main() -> int:
    command = sys.argv[1] if len(sys.argv) > 1 else "check"
    if command not in ("check", "update"):
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        pot = pathlib.Path(folder) / "morvane.pot"
        extract(pot)
        return check(pot) if command == "check" else update(pot)


if __name__ == "__main__":
    sys.exit(main())

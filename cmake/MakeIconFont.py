#!/usr/bin/python3
"""Builds one of the program's icon fonts and its name table from an installed icon font.

Usage: MakeIconFont.py SOURCE_FONT NAMES OUT_FONT OUT_TABLE FAMILY FIRST LAST

NAMES lists one icon a line: name, TAB, code point as U+XXXX (FIRST..LAST), TAB, the name
of the source font's glyph. The output font holds just those glyphs, at those code points,
under its own family name; the table has "name<TAB>XXXX" lines as the program reads them.
Run with Debian's interpreter (/usr/bin/python3), which sees Debian's fonttools.
"""
import logging
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable


def read_names(path, first, last):
    rows = []
    with open(path, encoding="utf-8") as names:
        for number, line in enumerate(names, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 3 or not fields[1].startswith("U+"):
                sys.exit(f"{path}:{number}: expected name, U+XXXX and glyph separated by tabs")
            code = int(fields[1][2:], 16)
            if not first <= code <= last:
                sys.exit(f"{path}:{number}: U+{code:04X} lies outside U+{first:04X}-U+{last:04X}")
            rows.append((fields[0], code, fields[2]))
    codes = [code for _, code, _ in rows]
    if len(set(codes)) != len(codes):
        sys.exit(f"{path}: a code point is listed twice")
    return rows


def main(argv):
    if len(argv) != 8:
        sys.exit(__doc__)
    source, names, out_font, out_table, family = argv[1:6]
    first, last = int(argv[6], 16), int(argv[7], 16)
    rows = read_names(names, first, last)

    # The packaged font carries a little slack in its glyph name table; fonttools warns of it.
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    font = TTFont(source)
    known = set(font.getGlyphOrder())
    missing = sorted({glyph for _, _, glyph in rows if glyph not in known})
    if missing:
        sys.exit(f"{source} has no glyph named {', '.join(missing)}")

    options = subset.Options()
    options.glyph_names = True
    options.notdef_outline = True
    options.name_IDs = ["*"]
    options.layout_features = []
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=sorted({glyph for _, _, glyph in rows}))
    subsetter.subset(font)

    mapping = {code: glyph for _, code, glyph in rows}
    cmap = newTable("cmap")
    cmap.tableVersion = 0
    cmap.tables = []
    for platform, encoding in ((0, 3), (3, 1)):
        table = CmapSubtable.newSubtable(4)
        table.platformID, table.platEncID, table.language = platform, encoding, 0
        table.cmap = dict(mapping)
        cmap.tables.append(table)
    font["cmap"] = cmap

    # A font of our own making: it must not pass itself off as the source family.
    name = font["name"]
    postscript = family.replace(" ", "-")
    for record_id, value in ((1, family), (3, f"{postscript}-Regular"), (4, family), (6, postscript), (16, family)):
        name.removeNames(nameID=record_id)
        name.setName(value, record_id, 3, 1, 0x409)
        name.setName(value, record_id, 1, 0, 0)
    name.removeNames(nameID=2)
    name.setName("Regular", 2, 3, 1, 0x409)
    name.setName("Regular", 2, 1, 0, 0)
    os2 = font["OS/2"]
    os2.usFirstCharIndex = min(mapping)
    os2.usLastCharIndex = max(mapping)
    os2.recalcUnicodeRanges(font)

    for path in (out_font, out_table):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    font.save(out_font)
    with open(out_table, "w", encoding="utf-8", newline="\n") as table:
        for icon, code, _ in rows:
            table.write(f"{icon}\t{code:04X}\n")


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Makes the program's fonts from Debian's libre fonts: the same outlines under the
family names the style sheet and the widgets ask for.

    make_fonts.py <source.ttf> <family> <style> <out.ttf>

The licence of the source fonts asks that modified copies carry another name, which
is exactly what this does: every name record of the family, the full name and the
PostScript name is replaced; the glyphs stay untouched.
"""
import sys

from fontTools.ttLib import TTFont


def rename(source, family, style, out):
    font = TTFont(source)
    full = family if style == "Regular" else "%s %s" % (family, style)
    postscript = ("%s-%s" % (family, style)).replace(" ", "")
    names = font["name"]
    # Typographic family and subfamily would otherwise keep the old family
    # visible to font matchers that prefer them.
    for name_id in (16, 17, 21, 22):
        names.removeNames(nameID=name_id)
    values = {1: family, 2: style, 3: "Quillon:%s" % postscript, 4: full, 6: postscript}
    for name_id, value in values.items():
        names.removeNames(nameID=name_id)
        names.setName(value, name_id, 3, 1, 0x409)  # Windows, Unicode BMP, en-US
        names.setName(value, name_id, 1, 0, 0)      # Macintosh, Roman, English
    font.save(out)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    rename(*sys.argv[1:])

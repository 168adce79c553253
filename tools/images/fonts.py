"""Copies the editor's three fonts from Debian font packages into resources/fonts/.

The file names are the ones the editor and the resource table expect; the faces are free fonts:
  Roboto-Regular.ttf    <- Roboto Regular      (fonts-roboto-unhinted, Apache-2.0), unchanged
  Michroma-Regular.ttf  <- Karmilla Regular    (fonts-karmilla, OFL-1.1), unchanged
  TG-BloodHound.ttf     <- Rampart One         (fonts-rampart, OFL-1.1), Latin subset
Rampart One ships 9000+ CJK glyphs (4.7 MB); only the Latin ranges are kept, with fontTools
(python3-fonttools), and the timestamp left as shipped so the subset is byte-for-byte repeatable.
Trap: the subset needs python3-fonttools; the plain copies do not.
"""

import os
import shutil
import sys

PACKAGES = "fonts-roboto-unhinted fonts-karmilla fonts-rampart python3-fonttools"

ROBOTO = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"
KARMILLA = "/usr/share/fonts/truetype/karmilla/Karmilla-Regular.ttf"
RAMPART = "/usr/share/fonts/truetype/rampart/RampartOne-Regular.ttf"

APACHE = "/usr/share/common-licenses/Apache-2.0"
COPYRIGHT = "/usr/share/doc/{}/copyright"

# Basic Latin, Latin-1, Latin Extended-A, general punctuation, euro and trade mark.
LATIN = (
    list(range(0x20, 0x7F))
    + list(range(0xA0, 0x180))
    + list(range(0x2010, 0x2027))
    + [0x2030, 0x2039, 0x203A, 0x20AC, 0x2122]
)


def _check_sources():
    missing = [p for p in (ROBOTO, KARMILLA, RAMPART, APACHE) if not os.path.isfile(p)]
    if missing:
        sys.exit("missing font sources: {}\ninstall them with: apt-get install {}".format(
            ", ".join(missing), PACKAGES))


def _subset_latin(src, dst):
    try:
        from fontTools import subset
        from fontTools.ttLib import TTFont
    except ImportError:
        sys.exit("fontTools is missing; install it with: apt-get install python3-fonttools")
    opts = subset.Options()
    opts.name_IDs = ["*"]
    opts.name_languages = ["*"]
    opts.name_legacy = True
    opts.hinting = True
    opts.notdef_outline = True
    opts.recalc_timestamp = False
    font = TTFont(src, recalcTimestamp=False)
    sub = subset.Subsetter(opts)
    sub.populate(unicodes=LATIN)
    sub.subset(font)
    font.save(dst, reorderTables=True)


def _write_licence(dst, package, extra=None):
    with open(COPYRIGHT.format(package), encoding="utf-8") as f:
        text = "Debian package {}: /usr/share/doc/{}/copyright\n\n{}".format(package, package, f.read())
    if extra:
        with open(extra, encoding="utf-8") as f:
            text += "\n\n----- {} -----\n\n{}".format(extra, f.read())
    with open(dst, "w", encoding="utf-8") as f:
        f.write(text)


def refresh(fonts_dir):
    _check_sources()
    os.makedirs(fonts_dir, exist_ok=True)
    shutil.copyfile(ROBOTO, os.path.join(fonts_dir, "Roboto-Regular.ttf"))
    shutil.copyfile(KARMILLA, os.path.join(fonts_dir, "Michroma-Regular.ttf"))
    _subset_latin(RAMPART, os.path.join(fonts_dir, "TG-BloodHound.ttf"))
    _write_licence(os.path.join(fonts_dir, "LICENSE-Roboto.txt"), "fonts-roboto-unhinted", APACHE)
    _write_licence(os.path.join(fonts_dir, "LICENSE-Karmilla.txt"), "fonts-karmilla")
    _write_licence(os.path.join(fonts_dir, "LICENSE-RampartOne.txt"), "fonts-rampart")

#!/usr/bin/python3
"""Draws the editor's fourteen PNG images into resources/images/ (and optionally refreshes the fonts).

Usage: /usr/bin/python3 tools/images/make_images.py [--fonts] [--check DIR]
  --fonts      first copy the three fonts from their Debian packages (fonts.py)
  --check DIR  also write preview.png, check.png and about_preview.png into DIR
Runs are deterministic: the same sources give byte-identical PNGs.
"""

import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import about  # noqa: E402
import fonts as font_step  # noqa: E402
import knob  # noqa: E402
import layout  # noqa: E402
import panel  # noqa: E402
import parts  # noqa: E402
import preview  # noqa: E402
from raster import Font, save_png, to_image  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))

# File name -> (width, height), as the resource table lists them.
SIZES = {
    "about.png": (635, 358),
    "background.png": (800, 634),
    "background_new.png": (1000, 800),
    "info.png": (23, 23),
    "info_clicked.png": (23, 23),
    "lefty.png": (67, 29),
    "lefty_clicked.png": (67, 29),
    "lefty_hover.png": (68, 29),
    "light.png": (166, 85),
    "orangeknob101.png": (128, 12928),
    "pedal_toggle.png": (132, 71),
    "righty.png": (68, 29),
    "righty_clicked.png": (68, 29),
    "righty_hover.png": (68, 29),
}


def load_fonts(fonts_dir):
    return {
        "text": Font(os.path.join(fonts_dir, "Roboto-Regular.ttf")),
        "wide": Font(os.path.join(fonts_dir, "Michroma-Regular.ttf")),
        "display": Font(os.path.join(fonts_dir, "TG-BloodHound.ttf")),
    }


def render_all(fonts):
    """Returns file name -> PIL RGBA image for all fourteen images."""
    out = {}
    strip = knob.strip()
    out["orangeknob101.png"] = to_image(strip)
    bg = panel.Panel(fonts).render()
    out["background_new.png"] = to_image(bg)
    ox, oy = layout.OLD_PANEL_ORIGIN
    w, h = layout.OLD_PANEL_SIZE
    out["background.png"] = to_image(np.ascontiguousarray(bg[oy : oy + h, ox : ox + w]))
    out["pedal_toggle.png"] = to_image(parts.footswitch_strip())
    out["light.png"] = to_image(parts.light_strip())
    for direction, name, width in (("left", "lefty", 67), ("right", "righty", 68)):
        out[name + ".png"] = to_image(parts.arrow(direction, "normal", width))
        out[name + "_clicked.png"] = to_image(parts.arrow(direction, "pressed", width))
        out[name + "_hover.png"] = to_image(parts.arrow(direction, "hover", 68))
    out["info.png"] = to_image(parts.info(False))
    out["info_clicked.png"] = to_image(parts.info(True))
    out["about.png"] = to_image(about.render(fonts))
    for name, img in out.items():
        if img.size != SIZES[name] or img.mode != "RGBA":
            raise RuntimeError("{} came out {} {}, expected {}".format(name, img.mode, img.size, SIZES[name]))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--fonts", action="store_true", help="refresh resources/fonts from Debian packages first")
    ap.add_argument("--out", default=os.path.join(REPO, "resources", "images"))
    ap.add_argument("--fonts-dir", default=os.path.join(REPO, "resources", "fonts"))
    ap.add_argument("--check", metavar="DIR", help="write preview and check images into DIR")
    args = ap.parse_args()

    if args.fonts:
        font_step.refresh(args.fonts_dir)
    fonts = load_fonts(args.fonts_dir)
    images = render_all(fonts)
    os.makedirs(args.out, exist_ok=True)
    for name in sorted(images):
        save_png(images[name], os.path.join(args.out, name))
        print("{:20s} {}x{}".format(name, *images[name].size))
    if args.check:
        os.makedirs(args.check, exist_ok=True)
        prev, chk = preview.render(images, fonts)
        save_png(prev, os.path.join(args.check, "preview.png"))
        save_png(chk, os.path.join(args.check, "check.png"))
        images["_preview"] = prev
        save_png(preview.render_about(images, fonts), os.path.join(args.check, "about_preview.png"))
        print("check images in", args.check)


if __name__ == "__main__":
    main()

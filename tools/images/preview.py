"""Preview and check images: the editor's window as its painting code would show it.

The preview stacks the generated images at their editor bounds and imitates what the editor draws
itself (vector knobs, meters, readouts, profile names with their chevrons); the check image adds
the outlines of every bound, so misalignments between the artwork and the layout stand out.
Neither is a product asset.
"""

import math

from PIL import Image, ImageDraw

import layout
from layout import ACCENT
from raster import Canvas, Circle, Polyline, RRect, Segment, to_image

SS = 2


def rnd(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def scaled(rect):
    x, y, w, h = rect
    return (rnd(x), rnd(y), rnd(w), rnd(h))


def _place(base, img, rect):
    x, y, w, h = scaled(rect)
    base.alpha_composite(img.resize((w, h), Image.LANCZOS), (x, y))


def _arc(cx, cy, r, a0, a1, width):
    n = max(2, int(abs(a1 - a0) / 0.04) + 1)
    pts = [(cx + r * math.sin(a0 + (a1 - a0) * k / (n - 1)), cy - r * math.cos(a0 + (a1 - a0) * k / (n - 1)))
           for k in range(n)]
    return Polyline(pts, width)


def _vector_knob(c, rect, pos):
    x, y, w, h = rect
    cx, cy = x + w / 2.0, y + h / 2.0
    R = 0.43 * min(w, h)
    a0, a1 = 1.25 * math.pi, 2.75 * math.pi
    v = a0 + pos * (a1 - a0)
    c.fill(Circle(cx, cy, 0.73 * R), (0, 0, 0, 148))
    c.fill(_arc(cx, cy, R, a0, a1, 3.2), (166, 166, 166))
    if pos > 0:
        c.fill(_arc(cx, cy, R, a0, v, 3.2), (199, 72, 20))
    c.fill(Circle(cx, cy, 0.64 * R).stroke(1.25), (166, 166, 166))
    c.fill(Segment((cx + 0.18 * R * math.sin(v), cy - 0.18 * R * math.cos(v)),
                   (cx + 0.65 * R * math.sin(v), cy - 0.65 * R * math.cos(v)), 2.0), (199, 72, 20))


def _norm(db):
    if db > -12.0:
        return 0.5 + 0.5 * min(1.0, (db + 12.0) / 12.0)
    return max(0.0, 0.5 * min(1.0, (db + 60.0) / 48.0))


def _meter(c, rect, peak, rms):
    x, y, w, h = rect
    c.fill(RRect(x - 3, y - 3, w + 6, h + 6, 3), (0, 0, 0, 199))
    c.fill(RRect(x - 2.5, y - 2.5, w + 5, h + 5, 3).stroke(1.0), (96, 96, 96))
    c.fill(RRect(x, y, w, h, 0), (148, 148, 148))
    p = h / 30.0
    g = 1.35
    np_ = _norm(peak)
    for i in range(1, 31):
        top = y + h - i * p + g / 2.0
        seg = RRect(x, top, w, max(1.0, p - g), 0.8)
        if np_ + 0.0001 >= i / 30.0:
            G = 72 + (40 * (i - 1)) // 30
            c.fill(seg, (185 + G // 3, G, 18))
        else:
            c.fill(RRect(x, top, w, max(1.0, p - g), 0), (0, 0, 0, 56))
    yr = y + h - _norm(rms) * h
    c.fill(RRect(x - 2, yr - 0.5, w + 4, 1.0, 0), (255, 255, 255, 184))
    if np_ > 0:
        yp = y + h - np_ * h
        c.fill(RRect(x, yp - 0.7, w, 1.4, 0), (255, 158, 72))


def _readout(c, rect, db, font):
    x, y, w, h = rect
    box = RRect(x + 1, y + 4, w - 2, h - 8, 4)
    c.fill(box, (0, 0, 0, 173))
    c.fill(box.stroke(1.0), (112, 112, 112, 184))
    txt = "-60dB" if db <= -59.95 else "{:.1f}dB".format(db)
    c.text(font, 15.0 * 0.74, txt, x + w / 2.0, y + h / 2.0 + 4.0, (255, 255, 255, 240))


def _profile_name(c, rect, name, font):
    x, y, w, h = rect
    H = 50
    # JUCE font height is ascent + descent; PIL sizes by em, about 0.8 of that for this face.
    while c.text_width(font, H * 0.8, name) > 0.95 * w and H > 18:
        H -= 1
    c.text(font, H * 0.8, name, x + w / 2.0, y + h / 2.0 + H * 0.8 * 0.36, ACCENT + (255,))
    cx = x + w // 2
    bse = y + h - 4
    c.fill(Polyline([(cx - 6, bse - 5), (cx, bse), (cx + 6, bse - 5)], 1.5), ACCENT + (255,))


def render(images, fonts):
    """images: dict of file name -> PIL image. Returns (preview, check) PIL images."""
    base = images["background_new.png"].copy()
    strip = images["orangeknob101.png"]
    positions = {"input": 0.5, "gateThreshold": 0.3, "tight": 0.0, "output": 0.62,
                 "pedalAMix": 0.5, "pedalBMix": 0.85}
    for key, rect in layout.STRIP_KNOBS.items():
        i = rnd(100 * positions[key])
        _place(base, strip.crop((0, 128 * i, 128, 128 * (i + 1))), rect)
    fs = images["pedal_toggle.png"]
    _place(base, fs.crop((0, 0, 66, 71)), layout.FOOTSWITCHES["pedalA"])
    _place(base, fs.crop((66, 0, 132, 71)), layout.FOOTSWITCHES["pedalB"])
    lt = images["light.png"]
    _place(base, lt.crop((0, 0, 83, 85)), layout.LIGHTS["pedalA"])
    _place(base, lt.crop((83, 0, 166, 85)), layout.LIGHTS["pedalB"])
    _place(base, images["lefty.png"], layout.ARROWS["pedalAPrev"])
    _place(base, images["righty.png"], layout.ARROWS["pedalANext"])
    _place(base, images["lefty_clicked.png"], layout.ARROWS["pedalBPrev"])
    _place(base, images["righty_hover.png"], layout.ARROWS["pedalBNext"])
    _place(base, images["info.png"], layout.INFO_BUTTON)

    c = Canvas(layout.DESIGN_W, layout.DESIGN_H, SS)
    for key, pos in (("tone", 0.5), ("mid", 0.7), ("shape", 0.25)):
        _vector_knob(c, layout.TOP_KNOBS[key], pos)
    levels = [(-8.0, -15.0), (-10.5, -17.0), (-3.0, -9.0), (-4.2, -11.0)]
    for rect, (pk, rm) in zip(layout.METERS.values(), levels):
        _meter(c, rect, pk, rm)
    _readout(c, layout.READOUTS["in"], -8.0, fonts["text"])
    _readout(c, layout.READOUTS["out"], -3.0, fonts["text"])
    _profile_name(c, layout.PROFILE_NAMES["pedalA"], "WRATH", fonts["display"])
    _profile_name(c, layout.PROFILE_NAMES["pedalB"], "DOOM", fonts["display"])
    overlay = to_image(c.reduce())
    preview = Image.alpha_composite(base, overlay)

    check = preview.copy()
    d = ImageDraw.Draw(check)
    groups = [
        ((0, 255, 255, 255), list(layout.STRIP_KNOBS.values()) + list(layout.TOP_KNOBS.values())
         + list(layout.ARROWS.values()) + list(layout.FOOTSWITCHES.values()) + list(layout.LIGHTS.values())
         + [layout.INFO_BUTTON] + list(layout.PROFILE_BOXES.values())),
        ((255, 0, 255, 255), list(layout.METERS.values()) + list(layout.READOUTS.values())
         + list(layout.PROFILE_NAMES.values())),
        ((255, 255, 0, 160), layout.TIMER_REPAINTS),
    ]
    for colour, rects in groups:
        for r in rects:
            x, y, w, h = scaled(r)
            d.rectangle([x, y, x + w - 1, y + h - 1], outline=colour)
    for key, rect in layout.STRIP_KNOBS.items():
        cx, cy = layout.centre(rect)
        d.line([cx - 4, cy, cx + 4, cy], fill=(0, 255, 255, 255))
        d.line([cx, cy - 4, cx, cy + 4], fill=(0, 255, 255, 255))
    return preview, check


def render_about(images, fonts):
    """The about overlay over the preview: darkened window, the panel and placeholder lines."""
    base = images["_preview"].copy()
    dark = Image.new("RGBA", base.size, (0, 0, 0, 178))
    base = Image.alpha_composite(base, dark)
    panel = Image.new("RGBA", base.size, (0, 0, 0, 0))
    x, y, w, h = layout.ABOUT_PANEL
    panel.paste(Image.new("RGBA", (w, h), (0, 0, 0, 115)), (x, y))
    base = Image.alpha_composite(base, panel)
    base.alpha_composite(images["about.png"], (x, y))
    c = Canvas(layout.DESIGN_W, layout.DESIGN_H, SS)
    lines = ["DROVENMARK 3 - dual neural drive", "by Velmora Sound", "https://www.example.com",
             "https://social.example.com/velmora", "", "Profiles trained on our own pedals.",
             "support@example.com", "", "Thanks for playing.", "https://docs.example.com", "", "", "",
             "(c) Velmora Sound"]
    for n, line in enumerate(lines):
        link = "http" in line or "@" in line
        col = ACCENT + (255,) if link else (255, 245, 236, 180)
        c.text(fonts["text"], 18 * 0.74, line, layout.ABOUT_TEXT_X[0], layout.ABOUT_TEXT_TOP + n * 18 + 14,
               col, anchor="l")
    vx, vy, vw, vh = layout.ABOUT_VERSION
    c.text(fonts["text"], 20 * 0.74, "3.2", vx, vy + vh / 2.0 + 5.0, ACCENT + (255,), anchor="l")
    cx, cy, cw, ch = layout.ABOUT_CLOSE
    c.text(fonts["text"], 22 * 0.74, "X", cx + cw / 2.0, cy + ch / 2.0 + 6.0, ACCENT + (255,))
    out = Image.alpha_composite(base, to_image(c.reduce()))
    d = ImageDraw.Draw(out)
    for r in layout.ABOUT_LINK_ROWS + [layout.ABOUT_CLOSE, layout.ABOUT_VERSION]:
        x, y, w, h = r
        d.rectangle([x, y, x + w - 1, y + h - 1], outline=(0, 255, 255, 160))
    return out

"""The small images: footswitch strip, light strip, step arrows and the info button.

Each is drawn on its own supersampled canvas at the size the editor shows it, then reduced.
The lights are the exception: the editor stretches an 83 x 85 frame into 96.9 x 93.1, so they are
drawn at that display size (round LEDs) and resampled to the frame size, which pre-squeezes them.
Trap: the footswitch strip is read as frame 0 = off (pedal engaged) and frame 1 = on or held down.
"""

import math

import numpy as np

from layout import ACCENT
from raster import Canvas, Circle, Polygon, Polyline, RRect, clamp01, resample, smoothstep

SS = 4
FOOTSWITCH_CENTRE = (33.0, 32.0)  # washer centre inside each 66 x 71 frame


def _hexagon(cx, cy, r, rot=0.0):
    return Polygon([(cx + r * math.cos(rot + k * math.pi / 3), cy + r * math.sin(rot + k * math.pi / 3))
                    for k in range(6)])


def _metal(cx, cy, r, lo, hi, light=(-0.45, -0.75)):
    """Paint for a turned chrome-like disc: bright toward the light, with a soft ring reflection."""
    lo = np.array(lo, np.float32) / 255.0
    hi = np.array(hi, np.float32) / 255.0

    def paint(reg):
        sy, sx, X, Y = reg
        dx, dy = (X - cx) / r, (Y - cy) / r
        d = np.clip(np.hypot(dx, dy), 0.0, 1.0)
        facing = clamp01(0.5 - 0.5 * (dx * light[0] + dy * light[1]) / max(1e-6, math.hypot(*light)))
        az = np.arctan2(dy, dx) - math.atan2(light[1], light[0])
        spokes = np.power(np.cos(az) ** 2, 6.0)
        t = clamp01(0.25 + 0.55 * (1.0 - facing) + 0.30 * spokes * (0.3 + 0.7 * d) - 0.15 * d)
        return lo + (hi - lo) * t[..., None], 1.0

    return paint


# ---------------------------------------------------------------- footswitch


def _chrome(cx, cy, r, bulge, bright=1.0):
    """Paint for a polished dome: a studio environment reflected in a sphere-like cap."""

    def paint(reg):
        sy, sx, X, Y = reg
        dx, dy = (X - cx) / r, (Y - cy) / r
        d2 = np.clip(dx * dx + dy * dy, 0.0, 0.999)
        nz = np.sqrt(1.0 - d2 * bulge)
        nx, ny = dx * math.sqrt(bulge), dy * math.sqrt(bulge)
        n = np.sqrt(nx * nx + ny * ny + nz * nz)
        nx, ny, nz = nx / n, ny / n, nz / n
        # Reflect the view ray (0, 0, -1) about the normal.
        rx, ry = 2 * nz * nx, 2 * nz * ny
        sky = smoothstep(-0.35, 0.75, -ry - 0.35 * rx)
        horizon = np.exp(-(((-ry - 0.05) / 0.10) ** 2)) * 0.25
        soft = np.exp(-(((rx + 0.45) ** 2 + (ry + 0.55) ** 2) / 0.05)) * 0.6
        ground = 0.16 * smoothstep(0.25, 0.95, ry)
        v = (0.16 + 0.70 * sky + horizon + soft + ground) * bright
        col = np.stack([v * 0.98, v * 0.99, v * 1.02], axis=2)
        return np.clip(col, 0.0, 1.0).astype(np.float32), 1.0

    return paint


def _nut_paint(cx, cy, rf):
    """Top face of a hex nut: satin nickel with a turned chamfer circle and darker corners."""

    def paint(reg):
        sy, sx, X, Y = reg
        dx, dy = X - cx, Y - cy
        d = np.hypot(dx, dy)
        lin = clamp01(0.5 - 0.5 * (dx * -0.45 + dy * -0.8) / (rf * 1.2))
        v = 0.50 + 0.26 * (1.0 - lin)
        az = np.arctan2(dy, dx) - math.atan2(-0.8, -0.45)
        v = v + 0.07 * np.power(np.cos(az) ** 2, 8.0)
        corner = smoothstep(rf * 0.96, rf * 1.10, d)
        v = v * (1.0 - 0.28 * corner) + 0.12 * corner * clamp01(np.cos(az))
        col = np.stack([v * 0.98, v * 0.98, v], axis=2)
        return col.astype(np.float32), 1.0

    return paint


def footswitch_frame(pressed):
    w, h = 66, 71
    c = Canvas(w, h, SS)
    cx, cy = FOOTSWITCH_CENTRE
    washer = Circle(cx, cy, 28.5)
    c.shadow(washer, 0, 2.6, 2.0, 0.75)
    c.fill_paint(washer, _metal(cx, cy, 28.5, (58, 58, 60), (168, 168, 172)))
    c.bevel(washer, 1.5, (255, 255, 255, 110), (0, 0, 0, 150))
    nut = _hexagon(cx, cy, 24.5, math.pi / 6)
    c.shadow(nut, 0, 1.6, 1.5, 0.8)
    c.fill_paint(nut, _nut_paint(cx, cy, 21.2))
    c.bevel(nut, 1.6, (255, 255, 255, 150), (0, 0, 0, 170))
    # Plunger: a threaded collar and the polished cap; pressed, it sits lower and smaller.
    collar = Circle(cx, cy, 16.8)
    c.shadow(collar, 0, 1.0, 1.0, 0.7)
    c.fill_paint(collar, _metal(cx, cy, 16.8, (40, 40, 42), (120, 120, 124)))
    ridges = 48

    def knurl(reg):
        sy, sx, X, Y = reg
        a = np.arctan2(Y - cy, X - cx)
        v = 0.5 + 0.5 * np.cos(ridges * a)
        return np.zeros(X.shape + (3,), np.float32), 0.35 * v

    c.fill_paint(collar, knurl)
    c.bevel(collar, 1.2, (255, 255, 255, 90), (0, 0, 0, 140))
    r = 13.2 if not pressed else 12.4
    oy = 0.0 if not pressed else 1.0
    cap = Circle(cx, cy + oy, r)
    c.shadow(cap, 0, 2.4 if not pressed else 0.9, 2.0 if not pressed else 1.0, 0.85)
    c.fill_paint(cap, _chrome(cx, cy + oy, r, 0.85 if not pressed else 0.6, 1.0 if not pressed else 0.72))
    c.bevel(cap, 1.0, (255, 255, 255, 120), (0, 0, 0, 150))
    return c.reduce()


def footswitch_strip():
    return np.concatenate([footswitch_frame(False), footswitch_frame(True)], axis=1)


# ---------------------------------------------------------------- lights


def light_frame(lit):
    """One LED frame, drawn at the editor's display size and resampled to 83 x 85."""
    dw, dh = 96.9, 93.1
    c = Canvas(97, 93, SS)
    cx, cy = dw / 2.0, dh / 2.0
    if lit:
        glow_col = np.array([255, 120, 52], np.float32) / 255.0

        def glow(reg):
            sy, sx, X, Y = reg
            d = np.hypot(X - cx, Y - cy)
            a = 0.55 * np.exp(-((d / 15.0) ** 2)) + 0.28 * np.exp(-((d / 30.0) ** 2))
            a *= clamp01((46.0 - d) / 12.0)
            return np.broadcast_to(glow_col, X.shape + (3,)), a

        c.fill_paint(Circle(cx, cy, 46.0), glow)
    bezel = Circle(cx, cy, 12.5)
    c.shadow(bezel, 0, 1.2, 1.4, 0.8)
    c.fill_paint(bezel, _metal(cx, cy, 12.5, (60, 60, 62), (205, 205, 210)))
    c.bevel(bezel, 1.4, (255, 255, 255, 140), (0, 0, 0, 160))
    lens = Circle(cx, cy, 8.6)
    if lit:
        hot = np.array([255, 236, 190], np.float32) / 255.0
        warm = np.array([255, 132, 48], np.float32) / 255.0
        edge = np.array([205, 68, 20], np.float32) / 255.0

        def lens_paint(reg):
            sy, sx, X, Y = reg
            d = np.clip(np.hypot(X - cx, Y - cy) / 8.6, 0, 1)
            t1 = clamp01(d / 0.45)
            t2 = clamp01((d - 0.45) / 0.55)
            col = hot + (warm - hot) * t1[..., None]
            col = col + (edge - col) * t2[..., None]
            return col, 1.0
    else:
        dark = np.array([70, 26, 12], np.float32) / 255.0
        deep = np.array([28, 10, 6], np.float32) / 255.0

        def lens_paint(reg):
            sy, sx, X, Y = reg
            d = np.clip(np.hypot(X - cx, Y - (cy + 2.0)) / 9.5, 0, 1)
            return dark + (deep - dark) * d[..., None], 1.0

    c.fill_paint(lens, lens_paint)
    c.inner_shadow(lens, 0, 0.8, 1.0, 0.5 if lit else 0.8)
    # Specular glint on the dome.
    c.fill(Circle(cx - 2.8, cy - 3.2, 2.4), (255, 255, 255, 150 if lit else 110))
    c.fill(Circle(cx - 2.8, cy - 3.2, 4.2), (255, 255, 255, 30))
    hi = c.reduce()
    return resample(hi, 83, 85)


def light_strip():
    return np.concatenate([light_frame(True), light_frame(False)], axis=1)


# ---------------------------------------------------------------- step arrows


def arrow(direction, state, width):
    """A step button: a dark pill with an accent chevron; state is normal, hover or pressed."""
    h = 29
    c = Canvas(width, h, SS)
    bw, bh = 52.0, 23.0
    bx = (width - bw) / 2.0
    by = 2.2
    down = state == "pressed"
    body = RRect(bx, by + (0.8 if down else 0.0), bw, bh - (0.8 if down else 0.0), bh / 2.0)
    if not down:
        c.shadow(body, 0, 1.2, 0.9, 0.75)
    top = {"normal": (66, 64, 62), "hover": (82, 80, 77), "pressed": (34, 33, 32)}[state]
    bottom = {"normal": (34, 33, 32), "hover": (44, 43, 41), "pressed": (44, 43, 41)}[state]
    t0, t1 = np.array(top, np.float32) / 255.0, np.array(bottom, np.float32) / 255.0

    def grad(reg):
        sy, sx, X, Y = reg
        t = clamp01((Y - by) / bh)
        return t0 + (t1 - t0) * t[..., None], 1.0

    c.fill_paint(body, grad)
    if down:
        c.inner_shadow(body, 0, 1.2, 1.5, 0.8)
    else:
        c.bevel(body, 1.4, (255, 255, 255, 70), (0, 0, 0, 120))
    if state == "hover":
        c.fill(body.stroke(1.2), ACCENT + (200,))
    cx = width / 2.0 + (0.0 if not down else 0.0)
    cy = by + bh / 2.0 + (0.8 if down else 0.0)
    s = -1.0 if direction == "left" else 1.0
    pts = [(cx - s * 3.2, cy - 6.0), (cx + s * 3.2, cy), (cx - s * 3.2, cy + 6.0)]
    col = {"normal": ACCENT + (255,), "hover": (255, 150, 100, 255), "pressed": (196, 92, 52, 255)}[state]
    if state == "hover":
        c.shadow(Polyline(pts, 3.0), 0, 0, 2.0, 0.7, colour=ACCENT)
    c.shadow(Polyline(pts, 3.0), 0, 1.0, 0.6, 0.6)
    c.fill(Polyline(pts, 3.0), col)
    return c.reduce()


# ---------------------------------------------------------------- info button


def info(pressed):
    """The info button, drawn at the 32 x 32 the editor shows it and resampled to 23 x 23."""
    c = Canvas(32, 32, SS)
    cx, cy = 16.0, 16.0
    disc = Circle(cx, cy - 0.5, 12.6)
    c.shadow(disc, 0, 1.0, 0.8, 0.7)
    if pressed:
        c.fill(disc, ACCENT + (255,))
        c.inner_shadow(disc, 0, 1.0, 1.2, 0.6)
        ink = (24, 22, 20, 255)
    else:
        def grad(reg):
            sy, sx, X, Y = reg
            t = clamp01((Y - 3.0) / 26.0)
            a = np.array([64, 62, 60], np.float32) / 255.0
            b = np.array([30, 29, 28], np.float32) / 255.0
            return a + (b - a) * t[..., None], 1.0
        c.fill_paint(disc, grad)
        c.bevel(disc, 1.5, (255, 255, 255, 80), (0, 0, 0, 120))
        c.fill(disc.stroke(1.4), ACCENT + (230,))
        ink = (232, 226, 216, 255)
    c.fill(Circle(cx, cy - 6.2, 1.9), ink)
    c.fill(RRect(cx - 1.6, cy - 2.6, 3.2, 10.6, 1.0), ink)
    c.fill(RRect(cx - 3.4, cy - 2.6, 3.2, 1.6, 0.5), ink)
    c.fill(RRect(cx - 3.4, cy + 6.4, 6.8, 1.6, 0.5), ink)
    return resample(c.reduce(), 23, 23)

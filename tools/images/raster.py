"""A small deterministic rasteriser: signed-distance shapes, masks, blurs and text on a float canvas.

Everything is drawn on a supersampled canvas of premultiplied RGBA floats and reduced by exact
box averaging at the end, so edges come out anti-aliased. Shapes are signed distance fields in
the canvas' own units (negative inside), which also gives the edge normals for bevels.
Trap: all coordinates are in canvas units, not supersampled pixels; `ss` only sets the quality.
"""

import math

import numpy as np
from PIL import Image, ImageDraw, ImageFont


def clamp01(a):
    return np.clip(a, 0.0, 1.0)


def smoothstep(e0, e1, x):
    t = clamp01((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def rgb01(c):
    return np.array(c[:3], np.float32) / 255.0


def mix(a, b, t):
    """Linear mix of two colours (0..255 tuples) or arrays, t scalar or array."""
    a = np.asarray(a, np.float32)
    b = np.asarray(b, np.float32)
    t = np.asarray(t, np.float32)
    if t.ndim:
        t = t[..., None]
    return a + (b - a) * t


# ---------------------------------------------------------------- shapes (signed distance fields)


class Shape:
    """A region of the plane given by its signed distance (negative inside) and a bounding box."""

    def sdf(self, x, y):
        raise NotImplementedError

    def bbox(self):
        raise NotImplementedError

    def grown(self, d):
        return Offset(self, d)

    def stroke(self, width):
        return Stroke(self, width)

    def __or__(self, other):
        return Union(self, other)

    def __sub__(self, other):
        return Subtract(self, other)

    def __and__(self, other):
        return Intersect(self, other)


class Circle(Shape):
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r

    def sdf(self, x, y):
        return np.hypot(x - self.cx, y - self.cy) - self.r

    def bbox(self):
        return (self.cx - self.r, self.cy - self.r, self.cx + self.r, self.cy + self.r)


class Ellipse(Shape):
    """Approximate distance (exact on the axes), good enough for anti-aliasing mild ellipses."""

    def __init__(self, cx, cy, rx, ry):
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, ry

    def sdf(self, x, y):
        u = (x - self.cx) / self.rx
        v = (y - self.cy) / self.ry
        k = np.hypot(u, v)
        g = np.hypot(u / self.rx, v / self.ry)
        return (k - 1.0) * k / np.maximum(g, 1e-6)

    def bbox(self):
        return (self.cx - self.rx, self.cy - self.ry, self.cx + self.rx, self.cy + self.ry)


class RRect(Shape):
    def __init__(self, x, y, w, h, r=0.0):
        self.x, self.y, self.w, self.h, self.r = x, y, w, h, min(r, w / 2.0, h / 2.0)

    def sdf(self, x, y):
        cx = self.x + self.w / 2.0
        cy = self.y + self.h / 2.0
        qx = np.abs(x - cx) - (self.w / 2.0 - self.r)
        qy = np.abs(y - cy) - (self.h / 2.0 - self.r)
        outside = np.hypot(np.maximum(qx, 0.0), np.maximum(qy, 0.0))
        inside = np.minimum(np.maximum(qx, qy), 0.0)
        return outside + inside - self.r

    def bbox(self):
        return (self.x, self.y, self.x + self.w, self.y + self.h)


class Segment(Shape):
    """A capsule: all points within width / 2 of the segment p0-p1 (round caps)."""

    def __init__(self, p0, p1, width):
        self.p0, self.p1, self.hw = p0, p1, width / 2.0

    def sdf(self, x, y):
        ax, ay = self.p0
        bx, by = self.p1
        px, py = x - ax, y - ay
        dx, dy = bx - ax, by - ay
        dd = dx * dx + dy * dy
        h = np.clip((px * dx + py * dy) / dd, 0.0, 1.0) if dd > 0 else 0.0
        return np.hypot(px - dx * h, py - dy * h) - self.hw

    def bbox(self):
        (ax, ay), (bx, by) = self.p0, self.p1
        return (min(ax, bx) - self.hw, min(ay, by) - self.hw, max(ax, bx) + self.hw, max(ay, by) + self.hw)


class Polyline(Shape):
    def __init__(self, points, width):
        self.parts = [Segment(a, b, width) for a, b in zip(points[:-1], points[1:])]

    def sdf(self, x, y):
        d = self.parts[0].sdf(x, y)
        for p in self.parts[1:]:
            d = np.minimum(d, p.sdf(x, y))
        return d

    def bbox(self):
        return _union_bbox([p.bbox() for p in self.parts])


class Polygon(Shape):
    """Exact signed distance to a simple polygon (even-odd rule)."""

    def __init__(self, points):
        self.pts = [(float(a), float(b)) for a, b in points]

    def sdf(self, x, y):
        pts = self.pts
        n = len(pts)
        d = None
        inside = np.zeros(np.broadcast(x, y).shape, bool)
        for i in range(n):
            ax, ay = pts[i]
            bx, by = pts[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            h = np.clip((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0, 1.0)
            dist = np.hypot(wx - ex * h, wy - ey * h)
            d = dist if d is None else np.minimum(d, dist)
            c1 = y >= ay
            c2 = y < by
            c3 = ex * wy > ey * wx
            flip = (c1 & c2 & c3) | (~c1 & ~c2 & ~c3)
            inside ^= flip
        return np.where(inside, -d, d)

    def bbox(self):
        xs = [p[0] for p in self.pts]
        ys = [p[1] for p in self.pts]
        return (min(xs), min(ys), max(xs), max(ys))


class Offset(Shape):
    def __init__(self, shape, d):
        self.shape, self.d = shape, d

    def sdf(self, x, y):
        return self.shape.sdf(x, y) - self.d

    def bbox(self):
        x0, y0, x1, y1 = self.shape.bbox()
        d = max(self.d, 0.0)
        return (x0 - d, y0 - d, x1 + d, y1 + d)


class Stroke(Shape):
    def __init__(self, shape, width):
        self.shape, self.hw = shape, width / 2.0

    def sdf(self, x, y):
        return np.abs(self.shape.sdf(x, y)) - self.hw

    def bbox(self):
        x0, y0, x1, y1 = self.shape.bbox()
        return (x0 - self.hw, y0 - self.hw, x1 + self.hw, y1 + self.hw)


class Union(Shape):
    def __init__(self, *shapes):
        self.shapes = shapes

    def sdf(self, x, y):
        d = self.shapes[0].sdf(x, y)
        for s in self.shapes[1:]:
            d = np.minimum(d, s.sdf(x, y))
        return d

    def bbox(self):
        return _union_bbox([s.bbox() for s in self.shapes])


class Subtract(Shape):
    def __init__(self, a, b):
        self.a, self.b = a, b

    def sdf(self, x, y):
        return np.maximum(self.a.sdf(x, y), -self.b.sdf(x, y))

    def bbox(self):
        return self.a.bbox()


class Intersect(Shape):
    def __init__(self, a, b):
        self.a, self.b = a, b

    def sdf(self, x, y):
        return np.maximum(self.a.sdf(x, y), self.b.sdf(x, y))

    def bbox(self):
        a, b = self.a.bbox(), self.b.bbox()
        return (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))


def _union_bbox(boxes):
    return (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))


# ---------------------------------------------------------------- blur


def _box1d(a, r, axis):
    """Box blur of radius r (window 2r+1) along one axis, zero outside."""
    if r <= 0:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r + 1, r)
    p = np.pad(a, pad)
    c = np.cumsum(p, axis=axis, dtype=np.float64)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * r + 1)).astype(np.float32)


def blur(a, sigma, axes=(0, 1)):
    """Gaussian-like blur (three box passes) with standard deviation sigma in pixels."""
    if sigma <= 0.0:
        return a
    # Three passes of width w give variance 3 * (w^2 - 1) / 12.
    w = math.sqrt(12.0 * sigma * sigma / 3.0 + 1.0)
    r = max(1, int(round((w - 1.0) / 2.0)))
    out = a.astype(np.float32)
    for axis in axes:
        for _ in range(3):
            out = _box1d(out, r, axis)
    return out


# ---------------------------------------------------------------- fonts and text


class Font:
    def __init__(self, path):
        self.path = path
        self._cache = {}

    def at(self, px):
        key = int(round(px))
        if key not in self._cache:
            self._cache[key] = ImageFont.truetype(self.path, key)
        return self._cache[key]


def text_mask(font, size, text, ss, tracking=0.0, stroke=0.0):
    """Renders text at size (canvas units) into a coverage mask at supersampled resolution.

    Returns (mask, left, baseline, advance) where left/baseline locate the pen origin inside the
    mask in supersampled pixels and advance is the text width in canvas units.
    """
    f = font.at(size * ss)
    sw = int(round(stroke * ss))
    widths = [f.getlength(ch) for ch in text]
    track = tracking * ss
    total = sum(widths) + track * max(0, len(text) - 1)
    ascent, descent = f.getmetrics()
    pad = int(4 * ss + sw * 2)
    w = int(math.ceil(total)) + 2 * pad
    h = ascent + descent + 2 * pad
    img = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(img)
    if tracking == 0.0:
        d.text((pad, pad + ascent), text, font=f, fill=255, anchor="ls", stroke_width=sw, stroke_fill=255)
    else:
        pen = float(pad)
        for ch, cw in zip(text, widths):
            d.text((pen, pad + ascent), ch, font=f, fill=255, anchor="ls", stroke_width=sw, stroke_fill=255)
            pen += cw + track
    return np.asarray(img, np.float32) / 255.0, pad, pad + ascent, total / ss


# ---------------------------------------------------------------- canvas


class Canvas:
    """Premultiplied RGBA float canvas of w x h units at ss pixels per unit."""

    def __init__(self, w, h, ss=4, background=None):
        self.w, self.h, self.ss = w, h, ss
        self.W, self.H = int(round(w * ss)), int(round(h * ss))
        self.px = np.zeros((self.H, self.W, 4), np.float32)
        if background is not None:
            c = rgb01(background)
            a = background[3] / 255.0 if len(background) > 3 else 1.0
            self.px[..., :3] = c * a
            self.px[..., 3] = a

    # -- regions

    def region(self, bbox, margin=1.0):
        """Pixel slices and unit-space pixel-centre grids covering bbox (x0, y0, x1, y1)."""
        x0, y0, x1, y1 = bbox
        s = self.ss
        i0 = max(0, int(math.floor((x0 - margin) * s)))
        i1 = min(self.W, int(math.ceil((x1 + margin) * s)))
        j0 = max(0, int(math.floor((y0 - margin) * s)))
        j1 = min(self.H, int(math.ceil((y1 + margin) * s)))
        if i1 <= i0 or j1 <= j0:
            return None
        xs = (np.arange(i0, i1, dtype=np.float32) + 0.5) / s
        ys = (np.arange(j0, j1, dtype=np.float32) + 0.5) / s
        X, Y = np.meshgrid(xs, ys)
        return (slice(j0, j1), slice(i0, i1), X, Y)

    def full(self):
        return self.region((0, 0, self.w, self.h), 0)

    def coverage(self, shape, reg):
        return clamp01(0.5 - shape.sdf(reg[2], reg[3]) * self.ss)

    # -- compositing

    def composite(self, reg, alpha, colour):
        """Source-over of colour (0..255 tuple, or float array HxWx3 in 0..1) with coverage alpha."""
        sy, sx = reg[0], reg[1]
        dst = self.px[sy, sx]
        if isinstance(colour, np.ndarray):
            c = colour.astype(np.float32)
        else:
            c = rgb01(colour)
            if len(colour) > 3:
                alpha = alpha * (colour[3] / 255.0)
        a = np.asarray(alpha, np.float32)
        if a.ndim == 0:
            a = np.full(dst.shape[:2], float(a), np.float32)
        inv = 1.0 - a
        dst[..., :3] = c * a[..., None] + dst[..., :3] * inv[..., None]
        dst[..., 3] = a + dst[..., 3] * inv

    def fill(self, shape, colour, opacity=1.0):
        reg = self.region(shape.bbox())
        if reg is None:
            return
        self.composite(reg, self.coverage(shape, reg) * opacity, colour)

    def fill_paint(self, shape, paint, opacity=1.0):
        """Fills with paint(reg) -> (rgb float array in 0..1, alpha array or scalar)."""
        reg = self.region(shape.bbox())
        if reg is None:
            return
        rgb, a = paint(reg)
        self.composite(reg, self.coverage(shape, reg) * a * opacity, rgb)

    def shadow(self, shape, dx, dy, sigma, opacity, colour=(0, 0, 0)):
        """Soft shadow of shape moved by (dx, dy) and blurred by sigma units."""
        m = 3.0 * sigma + 2.0
        x0, y0, x1, y1 = shape.bbox()
        reg = self.region((x0 + dx - m, y0 + dy - m, x1 + dx + m, y1 + dy + m), 0)
        if reg is None:
            return
        cov = clamp01(0.5 - shape.sdf(reg[2] - dx, reg[3] - dy) * self.ss)
        cov = blur(cov, sigma * self.ss)
        self.composite(reg, cov * opacity, colour)

    def inner_shadow(self, shape, dx, dy, sigma, opacity, colour=(0, 0, 0)):
        """Shadow cast inside shape by its own edge, as if the shape were a recess."""
        m = 3.0 * sigma + 2.0
        reg = self.region(shape.bbox(), 0)
        if reg is None:
            return
        inside = self.coverage(shape, reg)
        outside = 1.0 - clamp01(0.5 - shape.sdf(reg[2] - dx, reg[3] - dy) * self.ss)
        outside = blur(np.pad(outside, int(m * self.ss), constant_values=1.0), sigma * self.ss)
        k = int(m * self.ss)
        outside = outside[k:-k, k:-k]
        self.composite(reg, inside * outside * opacity, colour)

    def bevel(self, shape, width, highlight, shade, light=(-0.45, -0.89), inward=True):
        """Edge lighting along the inside (or outside) band of shape, lit from direction light."""
        reg = self.region(shape.bbox(), width + 1.0)
        if reg is None:
            return
        X, Y = reg[2], reg[3]
        e = 0.5 / self.ss
        d = shape.sdf(X, Y)
        gx = shape.sdf(X + e, Y) - shape.sdf(X - e, Y)
        gy = shape.sdf(X, Y + e) - shape.sdf(X, Y - e)
        gl = np.maximum(np.hypot(gx, gy), 1e-6)
        nx, ny = gx / gl, gy / gl
        lx, ly = light
        facing = -(nx * lx + ny * ly)
        if inward:
            band = clamp01(1.0 + d / width) * self.coverage(shape, reg)
        else:
            band = clamp01(1.0 - d / width) * (1.0 - self.coverage(shape, reg))
        band = band * band
        hi = clamp01(facing) * band
        lo = clamp01(-facing) * band
        self.composite(reg, hi * (highlight[3] / 255.0), highlight[:3])
        self.composite(reg, lo * (shade[3] / 255.0), shade[:3])

    def mask_composite(self, mask, j0, i0, colour, opacity=1.0):
        """Composites a supersampled coverage mask whose top-left pixel lands at (i0, j0)."""
        h, w = mask.shape
        y0, x0 = max(0, j0), max(0, i0)
        y1, x1 = min(self.H, j0 + h), min(self.W, i0 + w)
        if y1 <= y0 or x1 <= x0:
            return
        m = mask[y0 - j0 : y1 - j0, x0 - i0 : x1 - i0]
        xs = (np.arange(x0, x1, dtype=np.float32) + 0.5) / self.ss
        ys = (np.arange(y0, y1, dtype=np.float32) + 0.5) / self.ss
        X, Y = np.meshgrid(xs, ys)
        reg = (slice(y0, y1), slice(x0, x1), X, Y)
        if callable(colour):
            rgb, a = colour(reg)
            self.composite(reg, m * a * opacity, rgb)
        else:
            self.composite(reg, m * opacity, colour)

    def text(self, font, size, text, x, y, colour, anchor="m", tracking=0.0, stroke=0.0, opacity=1.0,
             emboss=None, shadow=None):
        """Draws one line of text with its baseline at y; anchor l/m/r places x at left/centre/right.

        emboss = (highlight rgba, shade rgba, offset units): a printed-and-pressed look.
        shadow = (dx, dy, sigma, opacity).
        Returns the text's advance width in units.
        """
        mask, left, base, adv = text_mask(font, size, text, self.ss, tracking, stroke)
        if anchor == "l":
            ox = x
        elif anchor == "r":
            ox = x - adv
        else:
            ox = x - adv / 2.0
        i0 = int(round(ox * self.ss)) - left
        j0 = int(round(y * self.ss)) - base
        if shadow is not None:
            dx, dy, sigma, op = shadow
            k = int(3 * sigma * self.ss + 2)
            sm = blur(np.pad(mask, k), sigma * self.ss)
            self.mask_composite(sm, j0 - k + int(round(dy * self.ss)), i0 - k + int(round(dx * self.ss)),
                                (0, 0, 0), op)
        if emboss is not None:
            hi, lo, off = emboss
            o = max(1, int(round(off * self.ss)))
            self.mask_composite(mask, j0 - o, i0, lo[:3], lo[3] / 255.0)
            self.mask_composite(mask, j0 + o, i0, hi[:3], hi[3] / 255.0)
        self.mask_composite(mask, j0, i0, colour, opacity)
        return adv

    def text_width(self, font, size, text, tracking=0.0):
        f = font.at(size * self.ss)
        return (sum(f.getlength(ch) for ch in text) + tracking * self.ss * max(0, len(text) - 1)) / self.ss

    def paste(self, other, x, y):
        """Source-over of another canvas with the same ss at unit offset (x, y) (whole pixels)."""
        i0 = int(round(x * self.ss))
        j0 = int(round(y * self.ss))
        src = other.px
        h, w = src.shape[:2]
        y0, x0 = max(0, j0), max(0, i0)
        y1, x1 = min(self.H, j0 + h), min(self.W, i0 + w)
        s = src[y0 - j0 : y1 - j0, x0 - i0 : x1 - i0]
        d = self.px[y0:y1, x0:x1]
        d[...] = s + d * (1.0 - s[..., 3:4])

    # -- output

    def reduce(self):
        """Box-averages the supersampled pixels down to one pixel per unit (premultiplied)."""
        s = self.ss
        H, W = self.H // s, self.W // s
        return self.px[: H * s, : W * s].reshape(H, s, W, s, 4).mean(axis=(1, 3))


def to_image(premul):
    """Premultiplied float RGBA -> 8-bit straight-alpha PIL image."""
    a = premul[..., 3:4]
    rgb = np.where(a > 1e-6, premul[..., :3] / np.maximum(a, 1e-6), 0.0)
    out = np.concatenate([rgb, a], axis=2)
    out = np.clip(np.floor(out * 255.0 + 0.5), 0, 255).astype(np.uint8)
    return Image.fromarray(out, "RGBA")


def resample(premul, w, h):
    """Resizes a premultiplied float RGBA array to w x h with a Lanczos filter per channel."""
    chans = []
    for k in range(4):
        im = Image.fromarray(np.ascontiguousarray(premul[..., k]), "F")
        chans.append(np.asarray(im.resize((w, h), Image.LANCZOS), np.float32))
    out = np.stack(chans, axis=2)
    out[..., 3] = clamp01(out[..., 3])
    out[..., :3] = np.clip(out[..., :3], 0.0, out[..., 3:4])
    return out


def save_png(img, path):
    img.save(path, format="PNG", optimize=False, compress_level=9)


def noise(shape, seed):
    return np.random.default_rng(seed).standard_normal(shape).astype(np.float32)

"""The report's two figures, drawn with PIL: one small panel per profile.

- gain curves: output RMS against input peak level for a steady 220 Hz sine, the
  model over its voicing;
- small-signal frequency responses: the magnitude response of the model and of
  its voicing linearised around silence (the response to a tiny impulse, less the
  response to silence), from 20 Hz to 20 kHz.

The trap: PNG bytes must not depend on the machine, so only PIL's built-in bitmap
font is used and no metadata (dates, software) is written.
"""

import math

import numpy as np
import torch
from PIL import Image, ImageDraw, ImageFont

import network

COLUMNS = 5
PANEL = (250, 190)
MARGIN = (38, 16, 8, 24)  # left, top, right, bottom inside a panel
BACKGROUND = (255, 255, 255)
GRID = (225, 225, 225)
AXIS = (120, 120, 120)
TEXT = (20, 20, 20)
VOICING = (110, 110, 110)
MODEL = (221, 107, 62)
IMPULSE = 1e-6
RESPONSE_FRAMES = 1 << 15


class Panel:
    """Maps data coordinates of one panel to pixels of the figure."""

    def __init__(self, draw, origin, x_range, y_range, x_log=False):
        self.draw = draw
        self.x0 = origin[0] + MARGIN[0]
        self.y0 = origin[1] + MARGIN[1]
        self.w = PANEL[0] - MARGIN[0] - MARGIN[2]
        self.h = PANEL[1] - MARGIN[1] - MARGIN[3]
        self.x_range = x_range
        self.y_range = y_range
        self.x_log = x_log

    def px(self, x, y):
        lo, hi = self.x_range
        if self.x_log:
            u = (math.log10(x) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))
        else:
            u = (x - lo) / (hi - lo)
        v = (y - self.y_range[0]) / (self.y_range[1] - self.y_range[0])
        v = min(1.0, max(0.0, v))
        return self.x0 + u * self.w, self.y0 + (1.0 - v) * self.h

    def grid(self, xs, ys, x_label, y_label):
        font = ImageFont.load_default()
        for x in xs:
            a, b = self.px(x, self.y_range[0]), self.px(x, self.y_range[1])
            self.draw.line([a, b], fill=GRID)
            text = x_label(x)
            self.draw.text((a[0] - 3 * len(text), a[1] + 3), text, fill=AXIS, font=font)
        for y in ys:
            a, b = self.px(self.x_range[0], y), self.px(self.x_range[1], y)
            self.draw.line([a, b], fill=GRID)
            text = y_label(y)
            self.draw.text((a[0] - 6 * len(text) - 3, a[1] - 5), text, fill=AXIS, font=font)
        self.draw.rectangle([self.x0, self.y0, self.x0 + self.w, self.y0 + self.h], outline=AXIS)

    def curve(self, xs, ys, colour):
        points = [self.px(x, y) for x, y in zip(xs, ys) if np.isfinite(y)]
        if len(points) > 1:
            self.draw.line(points, fill=colour, width=2)


def _figure(names, title):
    rows = (len(names) + COLUMNS - 1) // COLUMNS
    image = Image.new("RGB", (COLUMNS * PANEL[0], rows * PANEL[1] + 22), BACKGROUND)
    draw = ImageDraw.Draw(image)
    font = ImageFont.load_default()
    draw.text((8, 5), title, fill=TEXT, font=font)
    origins = [((i % COLUMNS) * PANEL[0], 22 + (i // COLUMNS) * PANEL[1]) for i in range(len(names))]
    for name, (x, y) in zip(names, origins):
        draw.text((x + MARGIN[0] + 4, y + MARGIN[1] + 3), name, fill=TEXT, font=font)
    return image, draw, origins


def _save(image, path):
    image.save(path, format="PNG", optimize=True)


def gain_curves(path, names, levels, curves):
    """curves: per profile, (model RMS dB, voicing RMS dB) over `levels` (input peak dBFS)."""
    image, draw, origins = _figure(
        names, "Output RMS (dBFS) against input peak (dBFS), 220 Hz sine: model (orange) over voicing (grey)")
    for (model, voicing), origin in zip(curves, origins):
        panel = Panel(draw, origin, (levels[0], levels[-1]), (-70.0, 10.0))
        panel.grid([-60, -40, -20, 0], [-60, -40, -20, 0], lambda v: "%d" % v, lambda v: "%d" % v)
        panel.curve(levels, voicing, VOICING)
        panel.curve(levels, model, MODEL)
    _save(image, path)


def linear_response(response_of_impulse):
    """Magnitude response in dB of a system linearised around silence, on the bins of
    a RESPONSE_FRAMES transform; `response_of_impulse(x)` runs the system from rest."""
    x = np.zeros(RESPONSE_FRAMES)
    rest = response_of_impulse(x)
    x[0] = IMPULSE
    h = (response_of_impulse(x) - rest) / IMPULSE
    return 20.0 * np.log10(np.abs(np.fft.rfft(h)) + 1e-12)


def model_response(net):
    """The model's small-signal response, computed in float64 so the tiny impulse is exact."""
    twin = network.A2Net()
    twin.load_state_dict(net.state_dict())
    twin = twin.double()
    history = network.RECEPTIVE_FIELD - 1

    def run(x):
        padded = torch.from_numpy(np.concatenate([np.zeros(history), x])).view(1, 1, -1)
        with torch.no_grad():
            return twin.forward_valid(padded).view(-1).numpy()

    return linear_response(run)


def frequency_responses(path, names, responses):
    """responses: per profile, (model dB, voicing dB) on the bins of linear_response."""
    freqs = np.fft.rfftfreq(RESPONSE_FRAMES, 1.0 / 48000.0)
    keep = (freqs >= 20.0) & (freqs <= 20000.0)
    # One point per ~1/24 octave keeps the lines light.
    picks = np.unique(np.round(np.geomspace(np.argmax(keep), len(freqs) - 1, 240)).astype(int))
    picks = picks[keep[picks]]
    image, draw, origins = _figure(
        names, "Small-signal magnitude response (dB) around silence, 20 Hz to 20 kHz: model (orange) over voicing (grey)")
    for (model, voicing), origin in zip(responses, origins):
        top = 10.0 * math.ceil(max(np.max(voicing[picks]), np.max(model[picks])) / 10.0)
        panel = Panel(draw, origin, (20.0, 20000.0), (top - 60.0, top), x_log=True)
        panel.grid([100, 1000, 10000], [top - 60, top - 40, top - 20, top],
                   lambda v: "%dk" % (v // 1000) if v >= 1000 else "%d" % v, lambda v: "%d" % v)
        panel.curve(freqs[picks], voicing[picks], VOICING)
        panel.curve(freqs[picks], model[picks], MODEL)
    _save(image, path)

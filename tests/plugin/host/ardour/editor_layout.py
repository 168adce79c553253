"""Where the editor's controls are in its window: the layout table of PluginEditor::resized() (1000 by 800 design
space) read from the source, fitted to a window size the way DesignSpace::fit and DesignSpace::map do."""
import math
import pathlib
import re

SOURCE = pathlib.Path(__file__).resolve().parents[4] / "plugin/editor/PluginEditor.cpp"
DESIGN_WIDTH, DESIGN_HEIGHT = 1000.0, 800.0
# A point of the design that lies on the background: no control covers it (checked against the table).
BACKGROUND = (500.0, 250.0)


def _round_half_away(value):
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


def read_layout(source=SOURCE):
    """The design rectangles (x, y, w, h) of the editor's children by member name, from the resized() table."""
    text = source.read_text(encoding="utf-8")
    body = re.search(r"const Placement layout\[\] = \{(.*?)\n    \};", text, re.S)
    if body is None:
        raise ValueError(f"{source}: no layout table in resized()")
    number = r"\s*([\d.]+)f?\s*"
    rows = re.findall(r"\{\s*(\w+)," + ",".join([number] * 4) + r"\}", body.group(1))
    return {name: tuple(float(v) for v in values) for name, *values in rows}


class Fit:
    """The design space fitted into a window of width by height pixels (DesignSpace::fit)."""

    def __init__(self, width, height):
        self.scale = min(width / DESIGN_WIDTH, height / DESIGN_HEIGHT)
        self.offset_x = (width - _round_half_away(DESIGN_WIDTH * self.scale)) // 2
        self.offset_y = (height - _round_half_away(DESIGN_HEIGHT * self.scale)) // 2

    def rectangle(self, x, y, w, h):
        """A design rectangle in window pixels (DesignSpace::map of its corners)."""
        return (self.offset_x + _round_half_away(x * self.scale), self.offset_y + _round_half_away(y * self.scale),
                _round_half_away(w * self.scale), _round_half_away(h * self.scale))

    def centre(self, box):
        left, top, width, height = self.rectangle(*box)
        return left + width // 2, top + height // 2

    def point(self, x, y):
        return self.offset_x + _round_half_away(x * self.scale), self.offset_y + _round_half_away(y * self.scale)


def background_is_clear(layout):
    x, y = BACKGROUND
    return not any(bx <= x < bx + bw and by <= y < by + bh for bx, by, bw, bh in layout.values())

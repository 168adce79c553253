"""Editor geometry in the 1000 x 800 design space, as the editor lays out and paints it.

Every rectangle is (x, y, w, h). The background is drawn so that its printed parts sit exactly
under these bounds; the check image draws them over the background to verify that by eye.
"""

DESIGN_W, DESIGN_H = 1000, 800
ACCENT = (221, 107, 62)

# Children of the editor window, in layout order.
TOP_KNOBS = {  # small vector knobs drawn by the editor itself (disc, track arc, ring, pointer)
    "tone": (369, 67, 56, 56),
    "mid": (472, 67, 56, 56),
    "shape": (568, 67, 56, 56),
}
STRIP_KNOBS = {  # film-strip knobs, one 128 x 128 frame each at scale 1
    "input": (166, 174, 128, 128),
    "gateThreshold": (344, 174, 128, 128),
    "tight": (534, 174, 128, 128),
    "output": (708, 175, 128, 128),
    "pedalAMix": (198, 388, 128, 128),
    "pedalBMix": (672, 384, 128, 128),
}
ARROWS = {
    "pedalAPrev": (118, 546, 67, 29),
    "pedalANext": (334, 546, 68, 29),
    "pedalBPrev": (592, 546, 67, 29),
    "pedalBNext": (808, 546, 68, 29),
}
FOOTSWITCHES = {
    "pedalA": (230, 643, 66, 71),
    "pedalB": (703, 643, 66, 71),
}
LIGHTS = {  # 95 % of 102 x 98, centred on (460, 467) and (541, 467)
    "pedalA": (411.55, 420.45, 96.9, 93.1),
    "pedalB": (492.55, 420.45, 96.9, 93.1),
}
INFO_BUTTON = (144, 150, 32, 32)
PROFILE_BOXES = {
    "pedalA": (192, 534, 136, 70),
    "pedalB": (666, 534, 136, 70),
}

# What the editor paints over the background.
METERS = {
    "inL": (32, 165, 14, 550),
    "inR": (52, 165, 14, 550),
    "outL": (932, 165, 14, 550),
    "outR": (952, 165, 14, 550),
}
READOUTS = {"in": (16, 730, 66, 34), "out": (918, 730, 66, 34)}
PROFILE_NAMES = {"pedalA": (182, 526, 156, 78), "pedalB": (656, 526, 156, 78)}
TIMER_REPAINTS = [(16, 158, 66, 610), (918, 158, 66, 610), (120, 518, 760, 230)]

# The older 800 x 634 panel: the design space moved by (+100, +126).
OLD_PANEL_ORIGIN = (100, 126)
OLD_PANEL_SIZE = (800, 634)

# About overlay, in design space; about.png is drawn stretched into ABOUT_PANEL.
ABOUT_PANEL = (176, 282, 635, 358)
ABOUT_TEXT_X = (206, 782)
ABOUT_TEXT_TOP = 317
ABOUT_TEXT_STEP = 18
ABOUT_LINES = 14
ABOUT_VERSION = (746, 610, 55, 10)
ABOUT_CLOSE = (771, 292, 30, 30)
ABOUT_LINK_ROWS = [(206, 353, 287, 18), (206, 371, 287, 18), (206, 425, 287, 18), (206, 479, 287, 18)]

# Film-strip knob: frame i of 101 shows position i / 100; the angle follows the editor's rotary
# convention (0 points up, clockwise), sweeping 1.25 pi .. 2.75 pi.
KNOB_FRAMES = 101
KNOB_FRAME = 128
KNOB_START = 1.25
KNOB_END = 2.75
# Small knobs: track radius 0.43 * 56 with a 3.2 stroke, drawn by the editor.
TOP_KNOB_TRACK_R = 0.43 * 56


def centre(rect):
    x, y, w, h = rect
    return (x + w / 2.0, y + h / 2.0)

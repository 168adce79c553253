"""Engine fixtures: a profile's own output for a fixed input, from silence.

File format (text, one value pair per line):

    # comment lines start with '#'
    <input> <expected output>

Both columns are float32 values in shortest round-trip decimal. The input is the
sample fed to the engine (exactly representable as float and double); the output
is the torch network's float32 result for a model reset without prewarm (every
history zero before the first frame). A comment line records the largest
difference between that float32 result and a float64 evaluation of the same
document, as a guide for the comparison tolerance.
"""

import numpy as np

import document
import signals

FRAMES = 4096
PROFILES = ["BLEED", "VRAK", "WRATH"]


def fixture_input():
    """A strummed power chord, then palm-muted chugs: 4096 frames starting at the
    pick attack, peaking at -6 dBFS, with a DI noise floor."""
    rng = np.random.default_rng(4242)
    n = FRAMES
    x = np.zeros(n)
    root = 82.41
    for i, ratio in enumerate([1.0, 1.4983, 2.0]):
        note = signals.pluck(rng, root * ratio, n / signals.FS, 1.0 - 0.2 * i, 0.8, 2.0)
        at = 96 * i
        x[at:] += note[: n - at]
    chug = signals.pluck(rng, root, 0.03, 0.8, 0.2, 0.12)
    x[2600:2600 + len(chug)] += chug
    x = signals.pickup(x)
    x *= signals.db(-6.0) / np.max(np.abs(x))
    x += signals.noise_floor(rng, n, -70.0)
    return x.astype(np.float32)


def render(name, x, y, reference_error):
    lines = ["# Drovenmark profile fixture: %s.json run from silence (no prewarm)" % name,
             "# frames %d" % len(x),
             "# max |float32 - float64 evaluation| %.3g" % reference_error,
             "# columns: input expected_output"]
    lines += ["%s %s" % (document.float32_text(a), document.float32_text(b)) for a, b in zip(x, y)]
    return ("\n".join(lines) + "\n").encode("ascii")


def parse(data):
    rows = [line.split() for line in data.decode("ascii").splitlines() if line and not line.startswith("#")]
    arr = np.array([[np.float32(float(a)), np.float32(float(b))] for a, b in rows], dtype=np.float32)
    return arr[:, 0], arr[:, 1]

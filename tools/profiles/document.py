"""The profile document: a compact neural-model JSON file of the A2 shape.

Keys are written in sorted order at every level, which puts the top level in the
order architecture, config, metadata, sample_rate, version, weights. Weights use
the shortest decimal that reads back as the same float32 (checked both through
direct float32 parsing and through double then float32, the way a JSON reader
that parses to double and narrows does). The trap: a plain repr of the float64
value of a float32 weight is exact but bloats the file threefold.
"""

import datetime
import json

import numpy as np

import network

VERSION = "0.7.0"
SAMPLE_RATE = 48000.0
# Metadata dates are fixed so that reruns write identical bytes.
DATE_BASE = datetime.datetime(2025, 3, 1, 9, 0, 0)
FILM_KEYS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def layer_array():
    n = len(network.KERNEL_SIZES)
    obj = {
        "input_size": 1,
        "condition_size": 1,
        "channels": network.CHANNELS,
        "bottleneck": network.CHANNELS,
        "kernel_sizes": list(network.KERNEL_SIZES),
        "dilations": list(network.DILATIONS),
        "activation": [{"type": "LeakyReLU", "negative_slope": 0.01} for _ in range(n)],
        "gating_mode": ["none"] * n,
        "secondary_activation": [None] * n,
        "head1x1": {"active": False, "groups": 1, "out_channels": 1},
        "layer1x1": {"active": True, "groups": 1},
        "head": {"bias": True, "kernel_size": network.HEAD_TAPS, "out_channels": 1},
    }
    for key in FILM_KEYS:
        obj[key] = {"active": False, "groups": 1, "shift": True}
    obj["groups_input"] = 1
    obj["groups_input_mixin"] = 1
    obj["slimmable"] = None
    return obj


def date(index):
    d = DATE_BASE + datetime.timedelta(minutes=7 * index)
    return {"year": d.year, "month": d.month, "day": d.day, "hour": d.hour, "minute": d.minute,
            "second": d.second}


def float32_text(value):
    """Shortest decimal text of a float32 that parses back to the same float32."""
    v = np.float32(value)
    if not np.isfinite(v):
        raise ValueError("weight is not finite")
    text = repr(float(v))
    for digits in range(1, 10):
        candidate = np.format_float_scientific(v, precision=digits - 1, unique=False, trim="-")
        if np.float32(float(candidate)) == v:
            text = _plain(candidate)
            break
    if np.float32(float(text)) != v or np.float32(text) != v:
        raise ValueError("float text does not round-trip: %r" % text)
    return text


def _plain(scientific):
    """Turns numpy's scientific text into the shorter of it and a positional form."""
    value = float(scientific)
    mantissa, exp = scientific.split("e")
    exp = int(exp)
    if -5 <= exp < 0 or 0 <= exp < 7:
        digits = mantissa.replace("-", "").replace(".", "")
        sign = "-" if value < 0 or mantissa.startswith("-") else ""
        if exp < 0:
            text = sign + "0." + "0" * (-exp - 1) + digits
        else:
            whole = digits[: exp + 1].ljust(exp + 1, "0")
            frac = digits[exp + 1:]
            text = sign + whole + ("." + frac if frac else ".0")
        return text
    return mantissa + "e" + str(exp)


def render(index, stream, gain, loudness):
    """The document's bytes for profile `index` with the given weights and measures."""
    stream = np.asarray(stream, dtype=np.float32)
    if stream.shape != (network.WEIGHT_COUNT,):
        raise ValueError("expected %d weights" % network.WEIGHT_COUNT)
    doc = {
        "architecture": "WaveNet",
        "config": {"head": None, "head_scale": "@HEAD_SCALE@", "layers": [layer_array()]},
        "metadata": {"date": date(index), "gain": round(gain, 4), "loudness": round(loudness, 2)},
        "sample_rate": SAMPLE_RATE,
        "version": VERSION,
        "weights": "@WEIGHTS@",
    }
    text = json.dumps(doc, sort_keys=True, separators=(",", ":"), allow_nan=False)
    text = text.replace('"@HEAD_SCALE@"', float32_text(stream[-1]))
    text = text.replace('"@WEIGHTS@"', "[" + ",".join(float32_text(w) for w in stream) + "]")
    return text.encode("ascii")


def parse_weights(doc):
    """The weight stream of a parsed document as float32, read the way the engine
    reads it (JSON number to double, then to float)."""
    return np.array([np.float32(float(w)) for w in doc["weights"]], dtype=np.float32)

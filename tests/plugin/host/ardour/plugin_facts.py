"""What the check expects of DROVENMARK: class info, parameters, and how to read its state out of a session."""
import base64
import math
import re
import struct

NAME = "DROVENMARK"
VENDOR = "Velmora Sound"
CATEGORY = "Fx"
VERSION = "3.2.0"

PROFILES = ["BLEED", "BURN", "DOOM", "FEAR", "GORE", "GRIM", "HARM", "HATE", "HURT", "KILL",
            "MAIM", "VRAK", "RAGE", "SLAY", "TEAR", "WAIL", "WILT", "WOE", "WRATH"]

SHAPE_SKEW = math.log(0.5) / math.log((1 - 0.35) / (4 - 0.35))


class Parameter:
    def __init__(self, pid, name, kind, low, high, default, step, skew=1.0):
        self.id, self.name, self.kind = pid, name, kind
        self.low, self.high, self.default, self.step, self.skew = low, high, default, step, skew

    def normalise(self, value):
        return ((value - self.low) / (self.high - self.low)) ** self.skew

    def plain(self, normalised):
        """The plug-in's value for a normalised one, snapped to the parameter's step."""
        value = self.low + (self.high - self.low) * normalised ** (1.0 / self.skew)
        if self.kind == "bool":
            return 1.0 if normalised >= 0.5 else 0.0
        return self.low + math.floor((value - self.low) / self.step + 0.5) * self.step

    def describe(self, value):
        return PROFILES[int(value + 0.5)] if self.kind == "choice" else f"{value:g}"


# The fourteen parameters in the module's order; the host bypass "Bypass" that JUCE adds comes last.
PARAMETERS = [
    Parameter("input", "Input", "float", -24, 24, 0, 0.01),
    Parameter("pedalAProfile", "Pedal A", "choice", 0, 18, 11, 1),
    Parameter("pedalAMix", "A Mix", "float", 0, 1, 0.5, 0.0001),
    Parameter("pedalABypass", "A Bypass", "bool", 0, 1, 0, 1),
    Parameter("pedalBProfile", "Pedal B", "choice", 0, 18, 7, 1),
    Parameter("pedalBMix", "B Mix", "float", 0, 1, 0.5, 0.0001),
    Parameter("pedalBBypass", "B Bypass", "bool", 0, 1, 1, 1),
    Parameter("gateThreshold", "Gate Thresh", "float", -100, 0, -70, 0.01),
    Parameter("gateActive", "Gate On", "bool", 0, 1, 1, 1),
    Parameter("tight", "Tight", "float", 0, 0.6, 0, 0.0001),
    Parameter("tone", "Tone", "float", -100, 100, 0, 0.1),
    Parameter("mid", "Mid", "float", -8, 8, 0, 0.01),
    Parameter("shape", "Shape", "float", 0.35, 4, 1, 0.001, SHAPE_SKEW),
    Parameter("output", "Output", "float", -12, 12, 0, 0.01),
]
HOST_BYPASS_NAME = "Bypass"
OUTPUT_INDEX = 13


def session_plugin_state(snapshot):
    """The plug-in's own parameter values (id -> float, in its units) from the state Ardour saved in a snapshot:
    the component state inside Ardour's VST3 chunk opens with JUCE's binary XML block (magic, length, text)."""
    with open(snapshot, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"<vst3 [^>]*>.*?<chunk>([^<]*)</chunk>", text, re.S)
    if match is None:
        raise ValueError(f"{snapshot}: no VST3 state chunk")
    data = base64.b64decode(match.group(1))
    start = data.find(struct.pack("<I", 0x21324356))
    if start < 0:
        raise ValueError(f"{snapshot}: the VST3 chunk holds no JUCE state block")
    length = struct.unpack("<I", data[start + 4:start + 8])[0]
    xml = data[start + 8:start + 8 + length].decode("utf-8")
    return {pid: float(value) for pid, value in re.findall(r'<PARAM id="(\w+)" value="([^"]*)"', xml)}

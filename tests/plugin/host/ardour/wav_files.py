"""32-bit float WAV files as Ardour records and exports them, read and written with numpy."""
import struct

import numpy as np

WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


def _chunks(data):
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    offset = 12
    while offset + 8 <= len(data):
        chunk_id = data[offset:offset + 4]
        size = struct.unpack("<I", data[offset + 4:offset + 8])[0]
        yield chunk_id, offset + 8, size
        offset += 8 + size + (size & 1)


def _layout(data, path):
    fmt = None
    for chunk_id, start, size in _chunks(data):
        if chunk_id == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[start:start + 16])
        elif chunk_id == b"data":
            if fmt is None or fmt[0] not in (WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_EXTENSIBLE) or fmt[5] != 32:
                raise ValueError(f"{path}: not 32-bit float audio (format {fmt})")
            return fmt[1], fmt[2], start, size
    raise ValueError(f"{path}: no audio data")


def read(path):
    """Returns (samples as float32 array of frames by channels, sample rate)."""
    with open(path, "rb") as f:
        data = f.read()
    channels, rate, start, size = _layout(data, path)
    return np.frombuffer(data[start:start + size], "<f4").reshape(-1, channels).copy(), rate


def frames(path):
    with open(path, "rb") as f:
        data = f.read()
    channels, _, _, size = _layout(data, path)
    return size // (4 * channels)


def overwrite_mono(path, samples):
    """Replaces the samples of a mono float file in place, keeping its header; the lengths must agree."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    channels, _, start, size = _layout(data, path)
    payload = np.asarray(samples, "<f4").tobytes()
    if channels != 1 or len(payload) != size:
        raise ValueError(f"{path}: {channels} channels and {size // 4} samples, not one channel of {len(samples)}")
    data[start:start + size] = payload
    with open(path, "wb") as f:
        f.write(data)


def write(path, samples, rate):
    """Writes frames by channels as a 32-bit float WAV file."""
    samples = np.asarray(samples, "<f4")
    payload = samples.tobytes()
    channels = samples.shape[1]
    header = b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, WAVE_FORMAT_IEEE_FLOAT, channels, rate, rate * 4 * channels,
                                    4 * channels, 32)
    header += b"data" + struct.pack("<I", len(payload))
    with open(path, "wb") as f:
        f.write(header + payload)

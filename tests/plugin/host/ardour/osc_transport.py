"""Ardour's transport state over its OSC surface: /transport_speed, answered to the port that asked when the
surface's "address-only" setting is off."""
import socket
import struct
import time


def _padded(data):
    return data + b"\0" * (4 - len(data) % 4)


def _message(address):
    return _padded(address.encode()) + _padded(b",")


def _read_number(packet, address):
    """The first argument of an OSC message to `address` (f, d, i or h), or None for another message."""
    end = packet.index(b"\0")
    if packet[:end].decode("ascii", "replace") != address:
        return None
    offset = (end // 4 + 1) * 4
    tags_end = packet.index(b"\0", offset)
    tags = packet[offset + 1:tags_end].decode()
    offset = (tags_end // 4 + 1) * 4
    formats = {"f": ">f", "d": ">d", "i": ">i", "h": ">q"}
    if not tags or tags[0] not in formats:
        return None
    return struct.unpack_from(formats[tags[0]], packet, offset)[0]


class Transport:
    def __init__(self, port):
        self.port = port
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))

    def close(self):
        self.socket.close()

    def speed(self, timeout=1.0):
        """The transport's speed (0 stopped, 1 rolling), or None when Ardour does not answer in time."""
        self.socket.sendto(_message("/transport_speed"), ("127.0.0.1", self.port))
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            self.socket.settimeout(left)
            try:
                packet = self.socket.recv(1024)
            except socket.timeout:
                break
            value = _read_number(packet, "/transport_speed")
            if value is not None:
                return float(value)
        return None


def free_udp_port():
    """A UDP port free on this machine now, for Ardour's OSC surface."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]

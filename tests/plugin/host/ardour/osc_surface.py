"""What the GUI check reads from Ardour over its OSC surface (answers go to the port that asked when the
surface's "address-only" setting is off): the transport's speed and a plug-in's parameter values."""
import socket
import struct
import time


def _padded(data):
    return data + b"\0" * (4 - len(data) % 4)


def encode(address, *arguments):
    """An OSC message with 32-bit integer and string arguments."""
    tags = "".join("s" if isinstance(a, str) else "i" for a in arguments)
    return (_padded(address.encode()) + _padded(("," + tags).encode())
            + b"".join(_padded(a.encode()) if isinstance(a, str) else struct.pack(">i", a) for a in arguments))


def decode(packet):
    """(address, [arguments]) of an OSC message with i, h, f, d and s arguments; None for anything else."""
    def string_at(offset):
        end = packet.index(b"\0", offset)
        return packet[offset:end].decode("utf-8", "replace"), (end // 4 + 1) * 4

    try:
        address, offset = string_at(0)
        tags, offset = string_at(offset)
        values = []
        for tag in tags[1:]:
            if tag == "s":
                text, offset = string_at(offset)
                values.append(text)
                continue
            fmt = {"i": ">i", "h": ">q", "f": ">f", "d": ">d"}[tag]
            values.append(struct.unpack_from(fmt, packet, offset)[0])
            offset += struct.calcsize(fmt)
        return address, values
    except (ValueError, KeyError, struct.error):
        return None


class Surface:
    def __init__(self, port):
        self.port = port
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))

    def close(self):
        self.socket.close()

    def _ask(self, message, last, timeout):
        """Sends a message and collects the answers until one to the address `last`; None when none comes in time.
        Answers left over from an earlier question are dropped first."""
        self.socket.setblocking(False)
        try:
            while True:
                self.socket.recv(65536)
        except BlockingIOError:
            pass
        self.socket.sendto(message, ("127.0.0.1", self.port))
        answers = []
        deadline = time.monotonic() + timeout
        while (remaining := deadline - time.monotonic()) > 0:
            self.socket.settimeout(remaining)
            try:
                answer = decode(self.socket.recv(65536))
            except socket.timeout:
                break
            if answer is None:
                continue
            answers.append(answer)
            if answer[0] == last:
                return answers
        return None

    def transport_speed(self, timeout=1.0):
        """The transport's speed (0 stopped, 1 rolling), or None when Ardour does not answer in time."""
        answers = self._ask(encode("/transport_speed"), "/transport_speed", timeout)
        return None if answers is None else float(answers[-1][1][0])

    def plugin_values(self, strip, plugin, timeout=2.0):
        """A plug-in's parameters, name -> normalised value, by the strip's and the plug-in's numbers (from 1);
        None when Ardour does not answer in time."""
        answers = self._ask(encode("/strip/plugin/descriptor", strip, plugin), "/strip/plugin/descriptor_end",
                            timeout)
        if answers is None:
            return None
        # /strip/plugin/descriptor: strip, plug-in, parameter, name, flags, type, lower, upper, print, points, value
        return {values[3]: values[-1] for address, values in answers
                if address == "/strip/plugin/descriptor" and len(values) >= 5}


    def action(self, name):
        """Runs one of Ardour's GUI actions by name ("Group/action", as in its keyboard shortcut editor); Ardour
        sends no answer."""
        self.socket.sendto(encode("/access_action", name), ("127.0.0.1", self.port))


def free_udp_port():
    """A UDP port free on this machine now, for Ardour's OSC surface."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]

"""A private X display for the GUI check (Xvfb with the openbox window manager) and what the check does on it
through python-xlib: find windows by title, click and type through XTEST as a user would, read the focus."""
import os
import time

from Xlib import X, XK, display as xdisplay, error as xerror
from Xlib.ext import xtest


# How long the pointer rests on a control before a click, as a user's does (a few tenths of a second). A press
# that comes with the pointer's arrival, which no hand makes, races the window manager's focus change on click.
HOVER = 0.2  # seconds


class XFailed(Exception):
    pass


# Display numbers tried for the private Xvfb. Never :0: JUCE connects to ":0.0" when DISPLAY is unset, so an X
# server there would be used by every headless JUCE process of the tests (and ended under them).
DISPLAY_NUMBERS = range(110, 200)


def start_server(processes, width, height, log):
    """Starts Xvfb on a free display number (Xvfb writes the number to a pipe once it accepts connections) and
    openbox on it; returns the display name. Both are registered with `processes`, which ends them."""
    for number in DISPLAY_NUMBERS:
        if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        read_end, write_end = os.pipe()
        processes.start("Xvfb", ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0",
                                 f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"], log, pass_fds=(write_end,))
        os.close(write_end)
        ready = _read_line(read_end, 15)
        os.close(read_end)
        if ready == str(number):
            name = f":{number}"
            processes.start("openbox", ["openbox", "--sm-disable"], log, env=dict(os.environ, DISPLAY=name))
            return name
        if processes.exit_code("Xvfb") is None:
            raise XFailed(f"X server: Xvfb on :{number} gave no sign of readiness within 15 s")
        processes.forget("Xvfb")  # another server took that number first
    raise XFailed(f"X server: no free display number from :{DISPLAY_NUMBERS[0]} to :{DISPLAY_NUMBERS[-1]}")


def _read_line(fd, limit):
    """What a process writes to a pipe up to its first newline, or up to the writer's end or the time limit."""
    os.set_blocking(fd, False)
    data = b""
    deadline = time.monotonic() + limit
    while not data.endswith(b"\n") and time.monotonic() < deadline:
        try:
            chunk = os.read(fd, 16)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace").strip()


class Screen:
    """One client connection to the display, with the few requests the check needs."""

    def __init__(self, name):
        self.display = xdisplay.Display(name)
        self.root = self.display.screen().root
        self.net_wm_name = self.display.intern_atom("_NET_WM_NAME")
        self.utf8 = self.display.intern_atom("UTF8_STRING")
        self.wm_state = self.display.intern_atom("WM_STATE")
        self.net_supporting = self.display.intern_atom("_NET_SUPPORTING_WM_CHECK")

    def close(self):
        self.display.close()

    def window_manager_running(self):
        try:
            return self.root.get_full_property(self.net_supporting, X.AnyPropertyType) is not None
        except xerror.XError:
            return False

    def title(self, window):
        try:
            prop = window.get_full_property(self.net_wm_name, self.utf8)
            if prop is not None:
                return prop.value.decode("utf-8", "replace")
            name = window.get_wm_name()
            return name.decode("latin-1") if isinstance(name, bytes) else (name or "")
        except xerror.XError:
            return ""

    def clients(self):
        """The top-level client windows (those with WM_STATE) under the window manager's frames."""
        found = []
        try:
            frames = self.root.query_tree().children
        except xerror.XError:
            return found
        for frame in frames:
            try:
                if frame.get_full_property(self.wm_state, X.AnyPropertyType) is not None:
                    found.append(frame)
                    continue
                found += [child for child in frame.query_tree().children
                          if child.get_full_property(self.wm_state, X.AnyPropertyType) is not None]
            except xerror.XError:
                continue
        return found

    def find(self, predicate):
        return [w for w in self.clients() if predicate(self.title(w))]

    def viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except xerror.XError:
            return False

    def origin(self, window):
        """The window's top-left corner on the screen and its size."""
        geometry = window.get_geometry()
        corner = window.translate_coords(self.root, 0, 0)
        return -corner.x, -corner.y, geometry.width, geometry.height

    def children(self, window):
        try:
            return window.query_tree().children
        except xerror.XError:
            return []

    def frame(self, window):
        """The window manager's frame around a client window (its parent below the root)."""
        parent = window.query_tree().parent
        return parent if parent.id != self.root.id else window

    def close_button(self, client):
        """The title bar's close button of a client window's frame: openbox draws each title-bar button as its
        own small window in the title bar, the close button rightmost in its default layout."""
        frame = self.frame(client)
        frame_width = frame.get_geometry().width
        for bar in self.children(frame):
            geometry = bar.get_geometry()
            if not (geometry.width >= frame_width - 4 and 10 <= geometry.height <= 40 and self.viewable(bar)):
                continue
            buttons = [b for b in self.children(bar) if self.viewable(b) and self._small_square(b)]
            if buttons:
                return max(buttons, key=lambda b: b.get_geometry().x)
        raise XFailed("no close button in the title bar of the window's frame")

    @staticmethod
    def _small_square(window):
        geometry = window.get_geometry()
        return 6 <= geometry.width <= 30 and abs(geometry.width - geometry.height) <= 2

    def focus(self):
        return self.display.get_input_focus().focus

    # Input through XTEST, as from the user's mouse and keyboard.
    def move(self, x, y):
        xtest.fake_input(self.display, X.MotionNotify, x=int(x), y=int(y))
        self.display.sync()

    def glide(self, x, y, steps=6):
        """Moves the pointer to x, y through a few points on the way and rests there, as a hand does before a
        click: the windows under it see it enter before the button goes down."""
        here = self.root.query_pointer()
        for step in range(1, steps + 1):
            self.move(here.root_x + (x - here.root_x) * step / steps, here.root_y + (y - here.root_y) * step / steps)
            time.sleep(0.01)
        time.sleep(HOVER)

    def click(self, x, y, count=1):
        self.glide(x, y)
        for _ in range(count):
            xtest.fake_input(self.display, X.ButtonPress, 1)
            xtest.fake_input(self.display, X.ButtonRelease, 1)
            self.display.sync()
            time.sleep(0.05)

    def drag(self, x, y, dx, dy, steps=8):
        self.glide(x, y)
        xtest.fake_input(self.display, X.ButtonPress, 1)
        self.display.sync()
        for step in range(1, steps + 1):
            time.sleep(0.02)
            self.move(x + dx * step / steps, y + dy * step / steps)
        xtest.fake_input(self.display, X.ButtonRelease, 1)
        self.display.sync()

    def key(self, name):
        code = self.display.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.display, X.KeyPress, code)
        xtest.fake_input(self.display, X.KeyRelease, code)
        self.display.sync()

    def describe(self, window_id, known=None):
        """A window for a failure message: its id, what it is when `known` (id -> words) says, and the title of
        the top-level window that holds it."""
        if window_id in (X.NONE, X.PointerRoot):
            return "no window" if window_id == X.NONE else "the root window (PointerRoot)"
        if known and window_id in known:
            return f"0x{window_id:x}, {known[window_id]}"
        window = self.display.create_resource_object("window", window_id)
        try:
            own = self.title(window)
            node = window
            while not own:
                tree = node.query_tree()
                if tree.parent.id in (0, self.root.id):
                    break
                node = tree.parent
                own = self.title(node)
            geometry = window.get_geometry()
            return f"0x{window_id:x} ({geometry.width}x{geometry.height}, in \"{own}\")"
        except xerror.XError:
            return f"0x{window_id:x} (gone)"

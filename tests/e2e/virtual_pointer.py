# SPDX-License-Identifier: MIT
"""A click where a person would click, on a wlroots compositor with no pointer of its own: a pointer
of the compositor's virtual-pointer protocol, spoken on the Wayland socket directly. The pointer
stays while the windows under it take it (a headless seat has none until it is there), and the
button is pressed only then; wlrctl's pointer goes as soon as its motion is sent."""
import socket
import struct
import time

BTN_LEFT = 0x110


class _Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2  # 1 is the display
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def request(self, obj, opcode, *args):
        payload = b""
        for kind, value in args:
            if kind == "u":
                payload += struct.pack("<I", value)
            elif kind == "s":
                data = value.encode() + b"\0"
                payload += struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)
        self.sock.sendall(struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload)

    def events(self):
        """Each event as (object, opcode, payload), read as it comes."""
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                payload, self.buffer = self.buffer[8:size], self.buffer[size:]
                if obj == 1 and word & 0xFFFF == 0:
                    raise AssertionError(f"the compositor refused a request: {payload!r}")
                yield obj, word & 0xFFFF, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the compositor closed the connection")
            self.buffer += chunk

    def roundtrip(self, seen=None):
        callback = self.new_id()
        self.request(1, 0, ("u", callback))  # wl_display.sync
        for obj, opcode, payload in self.events():
            if obj == callback:
                return
            if seen:
                seen(obj, opcode, payload)


def _string(payload, at):
    length = struct.unpack_from("<I", payload, at)[0]
    return payload[at + 4:at + 4 + length - 1].decode(), at + 4 + length + (-length % 4)


def click(socket_path, x, y, width, height, settle=0.5):
    """A left click at (x, y) of an output layout of width x height."""
    c = _Connection(socket_path)
    registry = c.new_id()
    c.request(1, 1, ("u", registry))  # wl_display.get_registry
    globals_ = {}

    def on_global(obj, opcode, payload):
        if obj == registry and opcode == 0:
            interface, _ = _string(payload, 4)
            globals_.setdefault(interface, struct.unpack_from("<I", payload)[0])
    c.roundtrip(on_global)
    for needed in ("wl_seat", "zwlr_virtual_pointer_manager_v1"):
        if needed not in globals_:
            raise AssertionError(f"the compositor offers no {needed}")

    def bind(interface):
        new = c.new_id()
        c.request(registry, 0, ("u", globals_[interface]), ("s", interface), ("u", 1), ("u", new))
        return new
    seat = bind("wl_seat")
    manager = bind("zwlr_virtual_pointer_manager_v1")
    pointer = c.new_id()
    c.request(manager, 0, ("u", seat), ("u", pointer))  # create_virtual_pointer

    def now():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF
    c.request(pointer, 1, ("u", now()), ("u", x), ("u", y), ("u", width), ("u", height))  # motion_absolute
    c.request(pointer, 4)  # frame
    c.roundtrip()
    # The windows under it get the new pointer, and the pointer's entry, in their own time.
    time.sleep(settle)
    for state in (1, 0):
        c.request(pointer, 2, ("u", now()), ("u", BTN_LEFT), ("u", state))  # button
        c.request(pointer, 4)
    c.roundtrip()
    time.sleep(settle)
    c.request(pointer, 8)  # destroy
    c.roundtrip()
    c.sock.close()

"""The long-running programs of the GUI check (Xvfb, openbox, Ardour), each in its own process group, all ended
together, whatever way the check ends."""
import os
import signal
import subprocess
import time


class ProcessFailed(Exception):
    pass


class Processes:
    def __init__(self):
        self.running = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()
        return False

    def start(self, name, command, log, env=None, pass_fds=()):
        """Starts a program in a new process group, its output appended to the open file `log`."""
        self.running[name] = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                              stderr=subprocess.STDOUT, start_new_session=True,
                                              pass_fds=pass_fds)
        return self.running[name]

    def exit_code(self, name):
        """None while the program runs, else how it ended."""
        return self.running[name].poll()

    def check_alive(self, name):
        code = self.exit_code(name)
        if code is not None:
            how = f"was killed by signal {-code}" if code < 0 else f"exited with {code}"
            raise ProcessFailed(f"{name} {how}")

    def forget(self, name):
        """Drops a program that has ended by itself."""
        self.running.pop(name).wait()

    def stop(self, name, grace=3.0):
        process = self.running.pop(name)
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                process.wait(wait)
                break
            except subprocess.TimeoutExpired:
                continue
        # The group may outlive its leader (a child that ignored SIGTERM).
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop_all(self):
        for name in reversed(list(self.running)):
            self.stop(name)

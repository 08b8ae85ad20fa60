"""The programs the bench starts, each with its log, waited on with a bound, its output read line
by line, and all of them ended however the bench ends; with the bench's own error and log."""

import os
import queue
import signal
import subprocess
import sys
import threading
import time

START_BOUND = 20


class BenchError(Exception):
    pass


def log(text):
    print(text, file=sys.stderr, flush=True)


class Processes:
    """Every process the bench starts; each is ended, newest first, however the bench ends."""

    def __init__(self, logdir):
        self.logdir = logdir
        self.running = []

    def start(self, name, argv, env, **options):
        logfile = open(os.path.join(self.logdir, name + ".log"), "ab")
        try:
            process = subprocess.Popen(
                argv, env=env, stdin=options.pop("stdin", subprocess.DEVNULL),
                stdout=options.pop("stdout", logfile), stderr=logfile, **options)
        except OSError as error:
            raise BenchError(f"cannot start {argv[0]}: {error}") from error
        finally:
            logfile.close()
        self.running.append(process)
        return process

    def stop(self, process, sig=signal.SIGTERM, bound=5):
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(bound)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.running:
            self.running.remove(process)

    def stop_all(self):
        for process in reversed(list(self.running)):
            self.stop(process)


def wait_for(what, check, bound=START_BOUND, interval=0.05):
    deadline = time.monotonic() + bound
    while not check():
        if time.monotonic() >= deadline:
            raise BenchError(f"{what} did not happen within {bound} s")
        time.sleep(interval)


def alive(process, name):
    if process.poll() is not None:
        raise BenchError(f"{name} ended with status {process.returncode}")
    return True


class Lines:
    """A child's standard output, read line by line on a thread, taken with a bound. The thread
    ends with the child's output; join() after the child has ended."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._read, args=(stream,), name="lines")
        self.thread.start()

    def join(self):
        self.thread.join(START_BOUND)

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.decode(errors="replace").strip())
        self.lines.put(None)

    def take(self, what, bound):
        try:
            line = self.lines.get(timeout=bound)
        except queue.Empty:
            raise BenchError(f"no answer to {what} within {bound} s") from None
        if line is None:
            raise BenchError(f"the program ended before answering {what}")
        if line.startswith("error"):
            raise BenchError(f"{what}: {line}")
        return line

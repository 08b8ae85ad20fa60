"""Wine for the Windows player: a prefix of the bench's own, off the network and the host's menus,
with a Wine server kept alive so that each start takes a tenth of a second; and which of the
processes and threads that play are the player's own and which are Wine's."""

import glob
import os
import shutil
import subprocess

from processes import START_BOUND, BenchError, log
from resource_use import WINE, thread_stats
from stage import Stage

# A fresh prefix takes 8-11 s here; a loaded machine may take several times that.
PREFIX_BOUND = 180
# Wine's own threads inside a program carry Wine's names; the player's own threads are these.
OWN_THREADS = ("DErezoZave.exe", "bass-", "dizod-")


def ours(name):
    return name.startswith(OWN_THREADS)


class WineStage(Stage):
    """The Wine prefix and server, set up once for every Windows run and ended with the stage."""

    wine_env = None
    wine_server = None

    def start_wine(self):
        prefix = os.path.join(self.dir, "wine")
        xdg = os.path.join(self.dir, "wine-xdg")
        self.wine_env = dict(
            self.env, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d;winedbg.exe=d",
            XDG_CONFIG_HOME=os.path.join(xdg, "config"), XDG_DATA_HOME=os.path.join(xdg, "data"),
            XDG_CACHE_HOME=os.path.join(xdg, "cache"))
        for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                     "ALL_PROXY"):
            self.wine_env.pop(name, None)
        for folder in ("config", "data", "cache"):
            os.makedirs(os.path.join(xdg, folder), exist_ok=True)
        log("making a Wine prefix")
        # No display while the prefix is made: nothing of it needs one.
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        made = subprocess.run(["wineboot", "--init"], env=dict(self.wine_env, DISPLAY=""),
                              timeout=PREFIX_BOUND, **quiet)
        subprocess.run(["wineserver", "-w"], env=self.wine_env, timeout=PREFIX_BOUND, **quiet)
        if made.returncode != 0:
            raise BenchError(f"wineboot --init ended with status {made.returncode}")
        # Debian's Wine does not find fonts-wine's faces by itself.
        for face in glob.glob("/usr/share/wine/fonts/*.ttf"):
            shutil.copy(face, os.path.join(prefix, "drive_c", "windows", "Fonts"))
        # Its output nowhere: Wine's helpers would hold a pipe open as long as they live.
        subprocess.run(["wineserver", "-p"], env=self.wine_env, timeout=START_BOUND, **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.wine_env, timeout=PREFIX_BOUND,
                       **quiet)

    def close(self):
        super().close()
        if self.wine_env is not None:
            subprocess.run(["wineserver", "-k"], env=self.wine_env, timeout=START_BOUND,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            self.wine_env = None

    def wine_processes(self, player_pid):
        """The pids of Wine's own processes for the prefix (wineserver, services.exe,
        winedevice.exe, explorer.exe, ...), the player's left out."""
        prefix = f"WINEPREFIX={self.wine_env['WINEPREFIX']}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == player_pid:
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if prefix in environ.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass  # gone, or not ours to read
        return found

    def wine_thread_stats(self, player_pid):
        """thread_stats() of the player and of Wine's processes, the threads that are not the
        player's own named after their process as well (WINE + "PROCESS/THREAD")."""
        threads = {}
        for pid in [player_pid] + self.wine_processes(player_pid):
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    process = comm.read().strip()
            except OSError:
                continue
            for tid, (name, switches, nanoseconds) in thread_stats(pid).items():
                if pid != player_pid or not ours(name):
                    name = WINE + (f"{process}/{name}" if name != process else name)
                threads[tid] = (name, switches, nanoseconds)
        return threads

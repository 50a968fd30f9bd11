"""Shared by bench/index and bench/search (run by hand, never by a test): runs drelk on a
copy of a folder with a user plug-in that times one job and logs "bench <name> <seconds>",
runs a peer tool on the same folder, and prints both figures and their ratio."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

FIGURE = re.compile(r"bench (\w+) ([0-9.]+)")


def default_program():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "build", "drelk")


def check_program(name, program):
    if not os.environ.get("DISPLAY"):
        sys.exit(f"bench/{name}: no display; run it as: xvfb-run -a -s '-screen 0 1920x1080x24' bench/{name} FOLDER")
    if not os.access(program, os.X_OK):
        sys.exit(f"bench/{name}: no program at {program} (build it with ./run.sh, or pass --program)")


def timed(command, cwd=None, env=None, stdout=subprocess.DEVNULL, timeout=None):
    """Wall seconds, peak resident MiB and exit code of one command."""
    start = time.monotonic()
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdout=stdout, stderr=subprocess.DEVNULL)
    deadline = None if timeout is None else start + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if deadline and time.monotonic() > deadline:
            proc.kill()
            pid, status, usage = os.wait4(proc.pid, 0)
            break
        time.sleep(0.002)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic() - start, usage.ru_maxrss / 1024.0, proc.returncode


def run_drelk(program, folder, plugin_lua, settings=None, timeout=600, after=None):
    """Copies `folder`, starts drelk on the copy with the plug-in, returns (figures, peak MiB).
    `after`, when given, is called with the copy's path once the program has ended."""
    with tempfile.TemporaryDirectory(prefix="drelk-bench-") as home:
        workspace = os.path.join(home, "workspace")
        shutil.copytree(folder, workspace, symlinks=True)
        if settings:
            os.makedirs(os.path.join(workspace, ".drelk"), exist_ok=True)
            with open(os.path.join(workspace, ".drelk", "settings.json"), "w") as f:
                json.dump(settings, f)
        config = os.path.join(home, "config")
        plugin = os.path.join(config, "drelk", "plugins", "bench-probe")
        os.makedirs(plugin)
        with open(os.path.join(plugin, "plugin.lua"), "w") as f:
            f.write(plugin_lua)
        os.makedirs(os.path.join(home, "home"))
        env = dict(os.environ, HOME=os.path.join(home, "home"), XDG_CONFIG_HOME=config,
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_STATE_HOME=os.path.join(home, "state"))
        _, peak, code = timed([os.path.abspath(program), workspace], cwd=home, env=env, timeout=timeout)
        log_path = os.path.join(config, "drelk", "drelk.log")
        log = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
        figures = {m.group(1): float(m.group(2)) for m in FIGURE.finditer(log)}
        if code != 0 or not figures:
            tail = "\n".join(log.splitlines()[-20:])
            sys.exit(f"drelk exited with {code} without its figures; the log ends:\n{tail}")
        if after:
            after(workspace)
        return figures, peak


def folder_size(folder):
    files = 0
    size = 0
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            if os.path.isfile(path) and not os.path.islink(path):
                files += 1
                size += os.path.getsize(path)
    return files, size


def report(label, mine, peer_name, peer, goal=None, unit="s"):
    line = f"{label:<34} drelk {mine:8.3f} {unit}"
    if peer is not None:
        ratio = mine / peer if peer > 0 else float("inf")
        line += f"   {peer_name} {peer:8.3f} {unit}   ratio {ratio:5.2f}x"
        if goal is not None:
            line += f" (goal <= {goal}x)"
    else:
        line += f"   ({peer_name} is not on the PATH)"
    print(line, flush=True)

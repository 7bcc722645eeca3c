#!/usr/bin/env python3
"""Runs a build tree's tests as ctest would and records each test's processor time.

The tests, their commands, working folders, environment and properties come from
`ctest --show-only=json-v1` in the build folder. They run N at a time, longest first by
the cost data ctest keeps (or scripts/test-costs.txt), two tests that name the same
RESOURCE_LOCK never side by side and a RUN_SERIAL test alone. Each test's user and
system time is what os.wait4 reports for it: its own and that of every descendant it
waited for. The table goes to standard output (or --output), most expensive first, then
the totals by program (the first word of the command).

  scripts/test-cpu.py build/debug -j 4 [-R regex] [-E regex] [-P program-regex] [--output table.txt]
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

DEFAULT_TIMEOUT = 1500.0  # ctest's own default


class Test:
    def __init__(self, spec, index):
        self.index = index
        self.name = spec["name"]
        self.command = spec.get("command") or []
        props = {p["name"]: p["value"] for p in spec.get("properties", [])}
        self.workdir = props.get("WORKING_DIRECTORY")
        self.environment = props.get("ENVIRONMENT", [])
        self.timeout = float(props.get("TIMEOUT", 0)) or DEFAULT_TIMEOUT
        self.locks = set(props.get("RESOURCE_LOCK", []))
        self.serial = bool(props.get("RUN_SERIAL", False))
        self.disabled = bool(props.get("DISABLED", False))
        self.will_fail = bool(props.get("WILL_FAIL", False))
        self.skip_code = props.get("SKIP_RETURN_CODE")
        self.skip_res = [re.compile(r) for r in props.get("SKIP_REGULAR_EXPRESSION", [])]
        self.pass_res = [re.compile(r) for r in props.get("PASS_REGULAR_EXPRESSION", [])]
        self.fail_res = [re.compile(r) for r in props.get("FAIL_REGULAR_EXPRESSION", [])]
        self.cost = 0.0
        # Results.
        self.user = self.system = self.wall = 0.0
        self.status = "not run"

    @property
    def program(self):
        if not self.command:
            return "(none)"
        first = os.path.basename(self.command[0])
        # A script run by an interpreter is named by the script.
        if first in ("bash", "sh", "python3", "python") and len(self.command) > 1:
            return os.path.basename(self.command[1])
        return first

    def judge(self, code, output):
        """The status ctest would give for an exit code (None: killed) and the output."""
        if code is None:
            return "timeout"
        if self.skip_code is not None and code == int(self.skip_code):
            return "skipped"
        if any(r.search(output) for r in self.skip_res):
            return "skipped"
        if self.pass_res:
            ok = any(r.search(output) for r in self.pass_res)
        else:
            ok = code == 0
        if any(r.search(output) for r in self.fail_res):
            ok = False
        if self.will_fail:
            ok = not ok
        return "passed" if ok else "failed"


def read_costs(build, source_costs):
    """Seconds by test name: ctest's cost data of the build folder, else the tree's list."""
    costs = {}
    data = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
    if os.path.exists(data):
        with open(data) as f:
            for line in f:
                if line.startswith("---"):
                    break
                parts = line.split()
                if len(parts) == 3:
                    costs[parts[0]] = float(parts[2])
    if not costs and source_costs and os.path.exists(source_costs):
        with open(source_costs) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and not line.startswith("#"):
                    costs[parts[0]] = float(parts[1])
    return costs


def list_tests(build, include, exclude):
    cmd = ["ctest", "--show-only=json-v1"]
    if include:
        cmd += ["-R", include]
    if exclude:
        cmd += ["-E", exclude]
    out = subprocess.run(cmd, cwd=build, check=True, capture_output=True, text=True).stdout
    specs = json.loads(out)["tests"]
    return [Test(s, i) for i, s in enumerate(specs)]


def start(test, logdir):
    """Forks and executes the test in its own session; returns (pid, log path)."""
    env = dict(os.environ)
    for item in test.environment:
        key, _, value = item.partition("=")
        env[key] = value
    log = os.path.join(logdir, "%d.log" % test.index)
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGCHLD])
            if test.workdir:
                os.chdir(test.workdir)
            devnull = os.open(os.devnull, os.O_RDONLY)
            os.dup2(devnull, 0)
            os.dup2(fd, 1)
            os.dup2(fd, 2)
            os.execvpe(test.command[0], test.command, env)
        except BaseException as e:  # noqa: BLE001 - the child reports and leaves
            os.write(2, ("cannot start %s: %s\n" % (test.command, e)).encode())
        os._exit(127)
    os.close(fd)
    return pid, log


def run_all(tests, jobs, logdir, verbose):
    pending = sorted((t for t in tests if not t.disabled and t.command),
                     key=lambda t: (-t.cost, t.index))
    for t in tests:
        if t.disabled or not t.command:
            t.status = "disabled" if t.disabled else "not available"
    running = {}  # pid -> (test, started, log)
    held = set()
    serial_running = False
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD])
    done = 0
    total = len(pending)
    while pending or running:
        # Start what may start: free slots, free locks, a serial test only alone.
        i = 0
        while i < len(pending) and len(running) < jobs and not serial_running:
            t = pending[i]
            if (t.locks & held) or (t.serial and running):
                i += 1
                continue
            pending.pop(i)
            pid, log = start(t, logdir)
            running[pid] = (t, time.monotonic(), log)
            held |= t.locks
            serial_running = t.serial
        # Wait for a child to end or the nearest time-out.
        now = time.monotonic()
        nearest = min(started + t.timeout for t, started, _ in running.values()) - now
        if nearest > 0:
            signal.sigtimedwait([signal.SIGCHLD], max(nearest, 0.01))
        now = time.monotonic()
        for pid, (t, started, _) in list(running.items()):
            if now - started > t.timeout:
                try:
                    os.killpg(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                t.status = "timeout"
        while True:
            try:
                pid, status, usage = os.wait4(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
            if pid not in running:
                continue
            t, started, log = running.pop(pid)
            t.wall = time.monotonic() - started
            t.user = usage.ru_utime
            t.system = usage.ru_stime
            with open(log, errors="replace") as f:
                output = f.read()
            code = os.waitstatus_to_exitcode(status)
            if t.status != "timeout":
                t.status = t.judge(code, output) if code >= 0 else "crashed"
            held -= t.locks
            if t.serial:
                serial_running = False
            done += 1
            if verbose or t.status in ("failed", "timeout", "crashed"):
                print("%4d/%d %-8s %8.2f u %8.2f s %7.1f w  %s" % (
                    done, total, t.status, t.user, t.system, t.wall, t.name), file=sys.stderr)
            if t.status in ("failed", "timeout", "crashed"):
                print(output[-4000:], file=sys.stderr)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGCHLD])


def report(tests, top, out):
    ran = [t for t in tests if t.status not in ("disabled", "not available", "not run")]
    ran.sort(key=lambda t: -(t.user + t.system))
    tu = sum(t.user for t in ran)
    ts = sum(t.system for t in ran)
    print("# %d tests: %.1f s user, %.1f s system, %.1f s in all" % (len(ran), tu, ts, tu + ts), file=out)
    counts = {}
    for t in ran:
        counts[t.status] = counts.get(t.status, 0) + 1
    print("# " + ", ".join("%s %d" % kv for kv in sorted(counts.items())), file=out)
    print("#\n# %-6s %9s %9s %9s %8s  %s" % ("rank", "user", "system", "cpu", "wall", "test (status)"), file=out)
    shown = ran if top <= 0 else ran[:top]
    for i, t in enumerate(shown, 1):
        print("  %-6d %9.2f %9.2f %9.2f %8.1f  %s (%s)" % (
            i, t.user, t.system, t.user + t.system, t.wall, t.name, t.status), file=out)
    by_program = {}
    for t in ran:
        p = by_program.setdefault(t.program, [0, 0.0, 0.0, 0.0])
        p[0] += 1
        p[1] += t.user
        p[2] += t.system
        p[3] += t.wall
    print("#\n# By program: %-36s %6s %9s %9s %9s %9s" % ("", "tests", "user", "system", "cpu", "cpu/test"), file=out)
    for name, (n, u, s, w) in sorted(by_program.items(), key=lambda kv: -(kv[1][1] + kv[1][2])):
        print("  %-48s %6d %9.1f %9.1f %9.1f %9.2f" % (name, n, u, s, u + s, (u + s) / n), file=out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", help="a configured and built build folder")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("-R", "--include", help="only tests whose names match (as ctest -R)")
    ap.add_argument("-E", "--exclude", help="no test whose name matches (as ctest -E)")
    ap.add_argument("-P", "--programs", help="only tests whose program's name matches this expression")
    ap.add_argument("--top", type=int, default=0, help="rows of the table (0: every test)")
    ap.add_argument("--output", help="write the table here in place of standard output")
    ap.add_argument("--verbose", action="store_true", help="a line for every test as it ends")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    here = os.path.dirname(os.path.abspath(__file__))
    tests = list_tests(build, args.include, args.exclude)
    if args.programs:
        wanted = re.compile(args.programs)
        tests = [t for t in tests if wanted.search(t.program)]
    costs = read_costs(build, os.path.join(here, "test-costs.txt"))
    for t in tests:
        t.cost = costs.get(t.name, 0.0)
    with tempfile.TemporaryDirectory(prefix="test-cpu-") as logdir:
        run_all(tests, max(1, args.jobs), logdir, args.verbose)
    if args.output:
        with open(args.output, "w") as out:
            report(tests, args.top, out)
    else:
        report(tests, args.top, sys.stdout)
    return 1 if any(t.status in ("failed", "timeout", "crashed") for t in tests) else 0


if __name__ == "__main__":
    sys.exit(main())

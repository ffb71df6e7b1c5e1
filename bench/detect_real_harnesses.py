#!/usr/bin/env python3
"""detect_harnesses with the real harness programs from npm, through halvorns-driver.

Installs eight harness programs (pinned) into a scratch prefix once, then measures, side by side
in one run:
  - the processor time of every probe detection runs, each run alone (the work there is), and
    from it the ideal: that time spread over the processors;
  - the first detection in a fresh driver (nothing remembered), wall time and processor time;
    the programs find their own caches as the probes run alone left them, as in a user's home;
  - a repeated detection in the same driver (answered from memory);
  - the first detection again with --hogs processors kept busy (one by default), and again while
    a build runs (--build, a compiler over this repository's sources on two jobs, by default);
and checks every answer: each program found, its version the one its package carries, usable.
The machine's load is reported for each measurement: the mean number of runnable tasks sampled
during it (the instantaneous form of the load average) and the one-minute load average after it.

    bench/detect_real_harnesses.py [--driver build/halvorns-driver] [--prefix DIR]
                                   [--runs 3] [--hogs N] [--build CMD] [--baseline OTHER_DRIVER]

--baseline runs the same first-detection measure with another driver (for example one built
from an older commit) for comparison.
"""
import argparse
import json
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PACKAGES = {
    "claude": ("@anthropic-ai/claude-code", "2.1.346"),
    "codex": ("@openai/codex", "0.172.0"),
    "opencode": ("opencode-ai", "1.19.5"),
    "qwen": ("@qwen-code/qwen-code", "0.24.4"),
    "cline": ("cline", "3.0.65"),
    "copilot": ("@github/copilot", "1.0.102"),
    "pi": ("@mariozechner/pi-coding-agent", "0.73.1"),
    "droid": ("droid", "0.215.0"),
}

# The probes detection runs for each program (version, usable probe, model listing).
PROBES = {
    "claude": [["--version"], ["--help"], ["--help"]],
    "codex": [["--version"], ["exec", "--help"], ["debug", "models"]],
    "opencode": [["--version"], ["--help"], ["models"]],
    "qwen": [["--version"], ["--help"]],
    "cline": [["--version"], ["--help"]],
    "copilot": [["--version"], ["--help"]],
    "pi": [["--version"], ["--help"]],
    "droid": [["--version"], ["exec", "--help"]],
}


def install(prefix):
    bin_dir = os.path.join(prefix, "node_modules", ".bin")
    if all(os.path.exists(os.path.join(bin_dir, name)) for name in PACKAGES):
        return bin_dir
    specs = [f"{pkg}@{ver}" for pkg, ver in PACKAGES.values()]
    subprocess.run(["npm", "install", "--prefix", prefix, "--no-audit", "--no-fund", "--no-save",
                    "--no-package-lock", "--loglevel=error", *specs], check=True)
    return bin_dir


def environment(home, bin_dir):
    env = {k: v for k, v in os.environ.items() if k not in ("CODEX_HOME",)}
    os.makedirs(home, exist_ok=True)
    env.update({"HOME": home, "XDG_STATE_HOME": os.path.join(home, "state"),
                "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "PATH": bin_dir + ":" + os.environ.get("PATH", "")})
    return env


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def single_probe_cpu(bin_dir, env, samples):
    """Processor time of each probe run alone (median of `samples`), summed."""
    total = 0.0
    per_program = {}
    for name, probes in PROBES.items():
        spent = 0.0
        for args in probes:
            taken = []
            for _ in range(samples):
                before = children_cpu()
                subprocess.run([os.path.join(bin_dir, name), *args], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=120)
                taken.append(children_cpu() - before)
            spent += statistics.median(taken)
        per_program[name] = spent
        total += spent
    return total, per_program


class Driver:
    def __init__(self, program, env):
        self.proc = subprocess.Popen([program], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.next_id = 0
        for line in self.proc.stdout:
            if json.loads(line).get("ready"):
                break

    def call(self, cmd):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": {}}) + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            msg = json.loads(line)
            if msg.get("id") == self.next_id:
                return msg["ok"]
        raise RuntimeError("driver ended")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def wrong_answers(answer):
    wrong = []
    for entry in answer:
        name = entry["harness"]
        if name not in PACKAGES:
            continue
        want = PACKAGES[name][1]
        if not entry["found"] or entry["version"] != want or not entry["usable"]:
            wrong.append(f'{name}: version={entry["version"]} usable={entry["usable"]}')
        if name in ("codex", "opencode") and not entry["models"]:
            wrong.append(f"{name}: no models")
    return wrong


def forget_shell_folders(home):
    """Removes what the shell keeps in `home`, leaving the programs' own caches."""
    for sub in (os.path.join("data", "com.halvorns.desktop"), os.path.join("state", "Halvorns"),
                os.path.join("config", "com.halvorns.desktop")):
        shutil.rmtree(os.path.join(home, sub), ignore_errors=True)


def detections(driver_program, bin_dir, home, runs, repeats):
    """First detection in a fresh driver (wall, processor time) and repeated ones after it, in
    `home` as the probes run alone left it."""
    first, first_cpu, repeated, wrong = [], [], [], []
    for _ in range(runs):
        forget_shell_folders(home)
        env = environment(home, bin_dir)
        before = children_cpu()
        driver = Driver(driver_program, env)
        start = time.monotonic()
        answer = driver.call("detect_harnesses")
        first.append(time.monotonic() - start)
        wrong += wrong_answers(answer)
        for _ in range(repeats):
            start = time.monotonic()
            answer = driver.call("detect_harnesses")
            repeated.append(time.monotonic() - start)
            wrong += wrong_answers(answer)
        driver.close()
        first_cpu.append(children_cpu() - before)
    return first, first_cpu, repeated, wrong


def hogs(count):
    return [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"], start_new_session=True)
            for _ in range(count)]


def build_load(command):
    """A build for the length of a measurement: the command run again and again until stopped."""
    return [subprocess.Popen(["/bin/sh", "-c", f"while :; do {command}; done"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)]


def default_build(driver):
    """Compiles four of the shell's sources, two at a time (the build folder is the driver's)."""
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    generated = os.path.join(os.path.dirname(os.path.abspath(driver)), "generated")
    sources = " ".join(os.path.join(here, "src", "local_agent", f)
                       for f in ("detection.cpp", "models.cpp", "command_line.cpp", "run_files.cpp"))
    return (f"printf '%s\\n' {sources} | xargs -P 2 -n 1 c++ -std=c++20 -O2 "
            f"-I {os.path.join(here, 'src')} -I {generated} -fsyntax-only")


class LoadSampler:
    """The mean number of runnable tasks on the machine while it runs (from /proc/stat)."""

    def __init__(self):
        self.samples = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(0.25):
            with open("/proc/stat") as f:
                for line in f:
                    if line.startswith("procs_running"):
                        self.samples.append(int(line.split()[1]))

    def finish(self):
        self.stop.set()
        self.thread.join()
        with open("/proc/loadavg") as f:
            average = f.read().split()[0]
        mean = statistics.mean(self.samples) if self.samples else 0.0
        return f"load: {mean:.1f} runnable on average, 1-min average after {average}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default="build/halvorns-driver")
    parser.add_argument("--prefix", default=os.path.join(tempfile.gettempdir(),
                                                          "halvorns-bench-npm"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--hogs", type=int, default=1)
    parser.add_argument("--build", help="shell command of the build to run during one measurement")
    parser.add_argument("--samples", type=int, default=3)
    parser.add_argument("--baseline")
    args = parser.parse_args()

    # The processors this process may use: a run under `taskset -c 0,1` measures a 2-core machine.
    cores = len(os.sched_getaffinity(0))
    bin_dir = install(args.prefix)
    with open("/proc/loadavg") as f:
        print(f"processors: {cores}; load average at start: {f.read().split()[0]}")

    home = tempfile.mkdtemp(prefix="halvorns-bench-home-")
    sampler = LoadSampler()
    work, per_program = single_probe_cpu(bin_dir, environment(home, bin_dir), args.samples)
    print(f"probes run alone ({sampler.finish()})")
    ideal = work / cores
    print("processor time of the probes run alone: " +
          ", ".join(f"{k} {v:.2f}s" for k, v in per_program.items()))
    print(f"sum {work:.2f}s, / {cores} processors = {ideal:.2f}s")

    def report(label, program, load):
        # The sampler's own thread counts one runnable task now and then; so does the driver.
        sampler = LoadSampler()
        try:
            first, cpu, repeated, wrong = detections(program, bin_dir, home, args.runs, 5)
        finally:
            load_text = sampler.finish()
            for process in load:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        f = statistics.median(first)
        r = statistics.median(repeated)
        print(f"{label} ({load_text}): first {f:.2f}s (runs {', '.join(f'{x:.2f}' for x in first)}), "
              f"ratio to the ideal {f / ideal:.2f}; processor time {statistics.median(cpu):.2f}s; "
              f"repeated {r * 1000:.1f} ms (ratio to the first {r / f:.4f}); "
              f"wrong answers {len(wrong)}")
        for w in sorted(set(wrong)):
            print(f"    {w}")

    build = args.build or default_build(args.driver)
    drivers = [("", args.driver)]
    if args.baseline:
        drivers.append(("baseline, ", args.baseline))
    for prefix, program in drivers:
        report(f"{prefix}quiet", program, [])
        report(f"{prefix}with {args.hogs} processor(s) busy", program, hogs(args.hogs))
        report(f"{prefix}while a build runs", program, build_load(build))
    shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

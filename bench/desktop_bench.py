#!/usr/bin/env python3
"""Whole-process benchmarks of the desktop program (its test build), under Xvfb:

  start-up   start to "main document loaded" for a small local page, against a minimal
             WebKitGTK program loading the same page (goal: at most 1.5 times);
  channel    small channel messages per second from a worker thread into the page, in order
             (goal: at least 20,000);
  idle RSS   resident memory of the UI process with the page loaded and idle (goal: at most
             80 MB).

    xvfb-run -a dbus-run-session -- python3 bench/desktop_bench.py \\
        --testbed build/hosts/desktop/halvorns-testbed \\
        --baseline build/hosts/desktop/bench-minimal-webview
"""
import argparse
import http.server
import json
import os
import queue
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'pages')


def serve():
    reports = queue.Queue()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=PAGES, **kwargs)

        def log_message(self, *args):
            pass

        def do_POST(self):
            name = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)['name'][0]
            body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
            reports.put((name, json.loads(body or b'{}')))
            self.send_response(204)
            self.end_headers()

    httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return 'http://127.0.0.1:%d' % httpd.server_address[1], reports


def environment(home, url):
    env = dict(os.environ)
    for key, sub in (('HOME', ''), ('XDG_STATE_HOME', 'state'), ('XDG_DATA_HOME', 'data'),
                     ('XDG_CONFIG_HOME', 'config'), ('XDG_RUNTIME_DIR', 'run'),
                     ('TMPDIR', 'tmp')):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[key] = path
    env['HALVORNS_TESTBED_APP_URL'] = url
    return env


def time_to_load(command, env, runs, log=None):
    """Median time from start to the page having loaded: the baseline prints "loaded", the
    shell logs "main document loaded". Each process is stopped after it got there."""
    times = []
    for i in range(runs + 2):
        if log and os.path.exists(log):
            os.remove(log)
        start = time.perf_counter()
        process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        try:
            if log:
                while True:
                    try:
                        with open(log) as f:
                            if 'main document loaded' in f.read():
                                break
                    except FileNotFoundError:
                        pass
                    if time.perf_counter() - start > 60:
                        raise RuntimeError('the page did not load')
                    time.sleep(0.002)
            else:
                if process.stdout.readline().strip() != 'loaded':
                    raise RuntimeError('the baseline did not load the page')
            elapsed = time.perf_counter() - start
        finally:
            process.terminate()
            process.wait()
        if i >= 2:  # the first two warm the caches
            times.append(elapsed)
    return statistics.median(times)


def wait_report(reports, name, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            got, value = reports.get(timeout=max(0.1, deadline - time.time()))
        except queue.Empty:
            break
        if got == name:
            return value
    raise RuntimeError('no %s report' % name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--testbed', required=True)
    parser.add_argument('--baseline', required=True)
    parser.add_argument('--runs', type=int, default=10)
    parser.add_argument('--messages', type=int, default=200000)
    options = parser.parse_args()
    base, reports = serve()
    home = tempfile.mkdtemp(prefix='halvorns-bench-')
    small = base + '/small.html'

    env = environment(home, small)
    baseline = time_to_load([options.baseline, small], env, options.runs)
    log = os.path.join(env['XDG_STATE_HOME'], 'Halvorns', 'Logs', 'shell.log')
    shell = time_to_load([options.testbed], env, options.runs, log=log)
    print('start-up to "main document loaded": halvorns %.0f ms, minimal WebKitGTK %.0f ms, '
          'ratio %.2f (goal <= 1.5)' % (shell * 1000, baseline * 1000, shell / baseline))

    env = environment(home, '%s/stream.html?n=%d' % (base, options.messages))
    process = subprocess.Popen([options.testbed], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        result = wait_report(reports, 'stream', timeout=120)
    finally:
        process.terminate()
        process.wait()
    rate = result['n'] / (result['ms'] / 1000.0)
    print('channel: %d messages in %.0f ms, in order: %s; %.0f messages/s, %.1f times the '
          'goal of 20,000/s' % (result['n'], result['ms'], result['inOrder'], rate, rate / 20000))

    env = environment(home, small + '?report')
    process = subprocess.Popen([options.testbed], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_report(reports, 'ready')
        time.sleep(5)
        with open('/proc/%d/status' % process.pid) as f:
            rss_kb = next(int(l.split()[1]) for l in f if l.startswith('VmRSS:'))
    finally:
        process.terminate()
        process.wait()
    print('idle RSS of the UI process: %.1f MB, %.2f of the 80 MB limit'
          % (rss_kb / 1024, rss_kb / 1024 / 80))


if __name__ == '__main__':
    main()

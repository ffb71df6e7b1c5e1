#!/usr/bin/env python3
"""Desktop tests: the real program (its test build) under Xvfb, showing local test pages that
call the page bridge and report back to a small HTTP server run here.

Run under xvfb-run and, for the cases that need it, dbus-run-session (CTest does both):
    desktop_test.py --binary build/hosts/desktop/halvorns-testbed CASE
Cases: bridge, channel-frames, second-launch, no-bus. Prints "N passed, N failed".
"""
import argparse
import http.server
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, 'pages')


class Server:
    """Serves the test pages and collects the pages' reports."""

    def __init__(self):
        self.reports = queue.Queue()
        self.requests = queue.Queue()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.put(self.path)
                path = urllib.parse.urlparse(self.path).path
                if path == '/redirect':
                    query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
                    self.send_response(302)
                    self.send_header('Location', query['to'][0])
                    self.send_header('Content-Length', '0')
                    self.end_headers()
                    return
                if path.startswith('/auth/callback'):
                    name = 'callback.html'
                else:
                    name = os.path.basename(path) or 'bridge.html'
                file = os.path.join(PAGES, name)
                if not os.path.isfile(file):
                    self.send_error(404)
                    return
                body = open(file, 'rb').read()
                self.send_response(200)
                kind = 'text/javascript' if name.endswith('.js') else 'text/html; charset=utf-8'
                self.send_header('Content-Type', kind)
                self.send_header('Content-Length', str(len(body)))
                self.send_header('Cache-Control', 'no-store')
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
                length = int(self.headers.get('Content-Length', '0'))
                body = self.rfile.read(length).decode('utf-8', 'replace')
                try:
                    value = json.loads(body)
                except ValueError:
                    value = body
                outer.reports.put((query.get('name', ['?'])[0], value))
                self.send_response(204)
                self.send_header('Access-Control-Allow-Origin', '*')
                self.end_headers()

        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def report(self, name, timeout=30):
        deadline = time.time() + timeout
        kept = []
        try:
            while True:
                left = deadline - time.time()
                if left <= 0:
                    return None
                try:
                    got, value = self.reports.get(timeout=left)
                except queue.Empty:
                    return None
                if got == name:
                    return value
                kept.append((got, value))
        finally:
            for item in kept:
                self.reports.put(item)


class Home:
    """A throw-away home with a fake browser registered as the default URL handler."""

    def __init__(self, root):
        self.root = root
        self.opened = os.path.join(root, 'opened.txt')
        for d in ('state', 'data/applications', 'config', 'run', 'tmp', 'Downloads'):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        os.chmod(os.path.join(root, 'run'), 0o700)
        recorder = os.path.join(root, 'record-open')
        with open(recorder, 'w') as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(recorder, 0o755)
        with open(os.path.join(root, 'data/applications/fake-browser.desktop'), 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\n'
                    'MimeType=x-scheme-handler/http;x-scheme-handler/https;'
                    'x-scheme-handler/mailto;\n' % recorder)
        with open(os.path.join(root, 'config/mimeapps.list'), 'w') as f:
            f.write('[Default Applications]\n')
            for scheme in ('http', 'https', 'mailto'):
                f.write('x-scheme-handler/%s=fake-browser.desktop\n' % scheme)

    def env(self, app_url):
        env = dict(os.environ)
        env.update({
            'HOME': self.root,
            'XDG_STATE_HOME': os.path.join(self.root, 'state'),
            'XDG_DATA_HOME': os.path.join(self.root, 'data'),
            'XDG_CONFIG_HOME': os.path.join(self.root, 'config'),
            'XDG_RUNTIME_DIR': os.path.join(self.root, 'run'),
            'XDG_DOWNLOAD_DIR': os.path.join(self.root, 'Downloads'),
            'TMPDIR': os.path.join(self.root, 'tmp'),
            'HALVORNS_TESTBED_APP_URL': app_url,
            'WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS': '1',
            'LIBGL_ALWAYS_SOFTWARE': '1',
        })
        return env

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return [line.rstrip('\n') for line in f]
        except FileNotFoundError:
            return []

    def log(self):
        try:
            with open(os.path.join(self.root, 'state/Halvorns/Logs/shell.log')) as f:
                return f.read()
        except FileNotFoundError:
            return ''


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, what, ok, detail=''):
        if ok:
            self.passed += 1
            print('ok   ', what)
        else:
            self.failed += 1
            print('FAIL ', what, detail)


def wait_until(predicate, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def screenshot(path):
    if not path or not shutil.which('import'):
        return
    subprocess.run(['import', '-window', 'root', path], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)
    print('screenshot:', path)


def start(binary, env, args=()):
    return subprocess.Popen([binary, *args], env=env, stdout=subprocess.DEVNULL,
                            stderr=None if os.environ.get("HV_PROBE") else subprocess.DEVNULL)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def case_bridge(binary, home, server, checks, artifacts):
    base = 'http://127.0.0.1:%d' % server.port
    process = start(binary, home.env(base + '/bridge.html'))
    try:
        r = server.report('bridge', timeout=60)
        checks.expect('the bridge page reported', r is not None)
        if r is None:
            return
        early = r['early']
        checks.expect('both page objects exist before the page scripts',
                      early['desktop'] and early['version'] == '0.9.13'
                      and early['titlebarInset'] == 32
                      and early['shell'] == '{"downloads":true}' and early['ipc'], early)
        checks.expect('the native handler is out of the page\'s reach',
                      early['handlerVisible'] is False, early)
        checks.expect('invoke answers', r['invokeOk'] == {'ok': None}, r['invokeOk'])
        checks.expect('invoke rejects with the error text',
                      r['invokeError'] == {'error': 'native huddle audio is macOS-only'},
                      r['invokeError'])
        checks.expect('unknown command', r['notFound'] == {
            'error': 'Command no_such_command not found'}, r['notFound'])
        checks.expect('argument decoding message', r['badArgs'] == {
            'error': 'invalid args `on` for command `huddle_audio_mic`: invalid type: string '
                     '"yes", expected a boolean'}, r['badArgs'])
        checks.expect('core version and identifier',
                      r['coreVersion'] == {'ok': '0.9.13'}
                      and r['coreIdentifier'] == {'ok': 'com.halvorns.desktop'},
                      (r['coreVersion'], r['coreIdentifier']))
        checks.expect('core window queries',
                      r['coreMaximized'] == {'ok': False}
                      and r['coreSize'].get('ok', {}).get('width') == 1280
                      and r['coreSize'].get('ok', {}).get('height') == 832, r['coreSize'])
        checks.expect('window changes outside the granted list are refused',
                      r['coreRefused'] == {'error': 'Command core:window.minimize not allowed by ACL'},
                      r['coreRefused'])
        checks.expect('5000 channel messages arrive in order',
                      r['channel'] == {'received': 5000, 'inOrder': True}, r['channel'])
        checks.expect('window.open opens no window', r['windowOpen'] is True)
        checks.expect('the theme action switches the page between dark and light',
                      r['theme'] == {'before': False, 'dark': True, 'light': False}, r['theme'])
        saved = os.path.join(home.root, 'Downloads', 'notes.txt')
        wait_until(lambda: os.path.isfile(saved) and 'download: saved (T-2313)' in home.log(),
                   timeout=30)

        def mark():
            try:
                return os.getxattr(saved, 'user.xdg.origin.url').decode()
            except OSError as e:
                return 'no mark: %s' % e
        unmarkable = 'download: could not mark the file as downloaded' in home.log()
        marked = unmarkable or wait_until(lambda: mark() == base + '/', timeout=5)
        checks.expect('a download is saved to the Downloads folder and marked',
                      os.path.isfile(saved) and marked, (mark(), home.log()))
        if not unmarkable:
            # The web view writes the same attribute itself (the whole address), possibly after
            # the shell's mark: such a write is undone.
            os.setxattr(saved, 'user.xdg.origin.url', (base + '/common.js').encode())
            checks.expect('a later write over the mark is undone',
                          wait_until(lambda: mark() == base + '/', timeout=5), mark())

        frame = server.report('frame', timeout=30)
        checks.expect('a cross-origin frame cannot call', frame is not None and frame.get('call') == {
            'error': 'Command huddle_audio_leave not allowed by ACL'}, frame)
        checks.expect('the frame gets no capability object',
                      frame is not None and frame.get('desktopObject') == 'undefined', frame)

        data = server.report('data', timeout=30)
        checks.expect('a data: document cannot call', data is not None and data.get('error') ==
                      'Command huddle_audio_leave not allowed by ACL', data)

        expected_open = ['mailto:someone@example.com', base + '/bridge.html?blank',
                         base + '/bridge.html?popup',
                         'https://offhost.invalid/some/path?q=1',
                         'https://offhost-script.invalid/x']
        wait_until(lambda: len(home.opened_urls()) >= 5, timeout=30)
        checks.expect('links leave through the opener: window.open, target=_blank, mailto, '
                      'off-host link and script navigation', sorted(home.opened_urls()) == sorted(expected_open),
                      home.opened_urls())
        log = home.log()
        checks.expect('log: launch line, window, document loaded',
                      log.startswith('launch v0.9.13 -> %s/bridge.html (titlebar inset 32px)\n'
                                     % base)
                      and 'main window created\n' in log and 'main document loaded\n' in log, log)
        screenshot(os.path.join(artifacts, 'desktop-bridge.png') if artifacts else None)
    finally:
        stop(process)


class BusWatch:
    """What the shell says on the session bus: badge counts (the launcher-entry signal, seen by
    dbus-monitor) and notifications (taken by a stand-in notification server)."""

    def __init__(self, root):
        self.signals_path = os.path.join(root, 'bus-signals.txt')
        self.signals_file = open(self.signals_path, 'w')
        self.monitor = subprocess.Popen(
            ['dbus-monitor', '--session',
             "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
            stdout=self.signals_file, stderr=subprocess.DEVNULL)
        # The system's Python: it has the D-Bus and GLib bindings.
        self.server = subprocess.Popen(
            ['/usr/bin/python3', os.path.join(HERE, 'fake_notifications.py')],
            stdout=subprocess.PIPE, text=True)
        self.ready = json.loads(self.server.stdout.readline() or 'null') == {'ready': True}
        self.notes = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.seen = []

    def _read(self):
        for line in self.server.stdout:
            self.notes.put(json.loads(line)['notify'])

    def notifications(self):
        while not self.notes.empty():
            self.seen.append(self.notes.get())
        return self.seen

    def badge_counts(self):
        self.signals_file.flush()
        with open(self.signals_path) as f:
            text = f.read()
        return [int(c) for c in re.findall(r'string "count"\s+variant\s+int64 (\d+)', text)]

    def stop(self):
        stop(self.monitor)
        stop(self.server)
        self.signals_file.close()


def case_channel_frames(binary, home, server, checks, artifacts):
    # The app is 127.0.0.1 on the test server's port; its page holds frames of two other
    # origins: localhost (another host) and 127.0.0.1 on a second server's port.
    other = Server()
    base = 'http://127.0.0.1:%d' % server.port
    bus = BusWatch(home.root)
    checks.expect('the stand-in notification server runs', bus.ready)
    process = start(binary, home.env('%s/channel.html?otherPort=%d' % (base, other.port)))
    try:
        r = server.report('channel', timeout=60)
        # A frame that got through may have closed the window before the page could report:
        # the bus and the process still tell what happened.
        checks.expect('the channel page reported', r is not None,
                      'program ended: %s' % process.poll())
        r = r or {}
        checks.expect('both frames tried every way in',
                      sorted(r.get('frames', [])) == ['other-host', 'other-port'], r.get('frames'))
        checks.expect('no frame changed the theme',
                      r.get('before') is False and r.get('darkAfterFrames') is False, r)
        checks.expect('the top-level document sets the theme',
                      r.get('darkFromTop') is True and r.get('lightFromTop') is True, r)
        wait_until(lambda: 5 in bus.badge_counts() and bus.notifications(), timeout=10)
        counts = bus.badge_counts()
        checks.expect('the top-level document sets the badge', 5 in counts, counts)
        checks.expect('no frame set the badge', not [c for c in counts if c not in (0, 5)], counts)
        notes = bus.notifications()
        checks.expect('the top-level document posts a notification', ['top-note', 'b'] in notes,
                      notes)
        checks.expect('no frame posted a notification', notes == [['top-note', 'b']], notes)
        time.sleep(1)
        checks.expect('no frame closed the window', process.poll() is None, process.poll())
        if artifacts:
            screenshot(os.path.join(artifacts, 'desktop-channel-frames.png'))
    finally:
        stop(process)
        bus.stop()
        other.httpd.shutdown()

def case_second_launch(binary, home, server, checks, artifacts, bus=True):
    base = 'http://127.0.0.1:%d' % server.port
    env = home.env(base + '/ready.html')
    if not bus:
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        env['DBUS_SESSION_BUS_ADDRESS'] = 'unix:path=' + os.path.join(home.root, 'no-bus')
    first = start(binary, env)
    try:
        ready = server.report('ready', timeout=60)
        checks.expect('the first instance shows its page', ready is not None)
        second = start(binary, env)
        try:
            code = second.wait(timeout=30)
        except subprocess.TimeoutExpired:
            second.kill()
            code = None
        checks.expect('a plain second launch ends at once', code == 0, code)
        checks.expect('the first instance keeps running', first.poll() is None)

        third = start(binary, env, ['halvorns://auth/callback?code=XYZ%201&state=s#frag'])
        try:
            code = third.wait(timeout=30)
        except subprocess.TimeoutExpired:
            third.kill()
            code = None
        checks.expect('a second launch with the sign-in link ends at once', code == 0, code)
        callback = server.report('callback', timeout=30)
        checks.expect('the sign-in callback completes in the first window',
                      callback is not None and callback.get('path') == '/auth/callback'
                      and callback.get('search') == '?code=XYZ%201&state=s'
                      and callback.get('hash') == '', callback)
        checks.expect('the callback replaced the page in history',
                      callback is not None and callback.get('historyLength') == 1, callback)
        if artifacts:
            screenshot(os.path.join(artifacts, 'desktop-second-launch%s.png' % ('' if bus else '-no-bus')))
    finally:
        stop(first)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--binary', required=True)
    parser.add_argument('--artifacts', default='')
    parser.add_argument('case', choices=['bridge', 'channel-frames', 'second-launch', 'no-bus'])
    options = parser.parse_args()
    if options.artifacts:
        os.makedirs(options.artifacts, exist_ok=True)
    checks = Checks()
    server = Server()
    root = tempfile.mkdtemp(prefix='halvorns-desktop-')
    try:
        home = Home(root)
        if options.case == 'bridge':
            case_bridge(options.binary, home, server, checks, options.artifacts)
        elif options.case == 'channel-frames':
            case_channel_frames(options.binary, home, server, checks, options.artifacts)
        elif options.case == 'second-launch':
            case_second_launch(options.binary, home, server, checks, options.artifacts)
        else:
            case_second_launch(options.binary, home, server, checks, options.artifacts, bus=False)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        if checks.failed:
            seen = []
            while not server.requests.empty():
                seen.append(server.requests.get())
            print('requests served:', seen)
    print('%d passed, %d failed' % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 and checks.passed > 0 else 1


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Starts an installed desktop program under Xvfb, with a session bus and a home of its own, and
checks that its window shows a page: the shell log names the window and a finished page load,
and a screenshot of the display is not one flat colour. The page is the app URL compiled into the
program; on a machine without the internet it is the web view's own page saying so.

    show_page.py --program /usr/bin/halvorns --screenshot build/artifacts/package.png
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# Runs under xvfb-run: the program in the background, a screenshot once the log shows a page.
INSIDE = r'''
setsid dbus-run-session -- "$PROGRAM" >"$HOME/program.log" 2>&1 &
group=$!
for _ in $(seq 600); do
  grep -q "main document loaded" "$LOG" 2>/dev/null && break
  sleep 0.1
done
sleep 2
import -window root "$SHOT"
kill -- -"$group"
wait
'''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--screenshot', required=True)
    args = parser.parse_args()
    home = tempfile.mkdtemp(prefix='halvorns-package-')
    try:
        log = os.path.join(home, '.local/state/Halvorns/Logs/shell.log')
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(('XDG_', 'DBUS_', 'DISPLAY', 'WAYLAND'))}
        env.update(HOME=home, XDG_CONFIG_HOME=f'{home}/.config',
                   XDG_DATA_HOME=f'{home}/.local/share', XDG_STATE_HOME=f'{home}/.local/state',
                   XDG_CACHE_HOME=f'{home}/.cache', PROGRAM=args.program, LOG=log,
                   SHOT=os.path.abspath(args.screenshot))
        os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
        subprocess.run(['xvfb-run', '-a', '-s', '-screen 0 1600x1000x24', 'sh', '-c', INSIDE],
                       env=env, check=False)
        text = open(log, encoding='utf-8', errors='replace').read() if os.path.exists(log) else ''
        colours = subprocess.run(['identify', '-format', '%k', args.screenshot],
                                 capture_output=True, text=True).stdout.strip()
        shown = 'main window created' in text and 'main document loaded' in text
        if not shown or not colours.isdigit() or int(colours) < 2:
            print(f'no page shown (screenshot colours: {colours!r}); shell log:\n{text}')
            program_log = os.path.join(home, 'program.log')
            if os.path.exists(program_log):
                print(open(program_log, encoding='utf-8', errors='replace').read()[-4000:])
            return 1
        print(f'{args.program} showed a page ({colours} colours): {args.screenshot}')
        return 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())

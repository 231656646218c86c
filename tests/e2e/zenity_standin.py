# A stand-in zenity for the end-to-end tests: a script first on the program's PATH that logs each
# call's arguments and answers from files the test writes, so native dialogs run without a desktop.
#
# The protocol is the one tests/support/standin_zenity.hpp uses: call-N.args holds the N-th call's
# arguments, each ended by a NUL byte; answer-N, when present, answers that call (the exit status
# on its first line, the rest goes to standard output); a call without an answer file is
# dismissed (exit status 1); a file hold-N makes the N-th call wait until it is removed.
import os
import time

SCRIPT = """#!/bin/sh
# Stand-in zenity: logs its arguments, answers from answer-N.
dir='{folder}'
n=$(($(cat "$dir/count" 2>/dev/null || echo 0) + 1))
echo "$n" > "$dir/count"
for arg in "$@"; do printf '%s\\0' "$arg"; done > "$dir/call-$n.args"
while [ -e "$dir/hold-$n" ]; do sleep 0.05; done
[ -f "$dir/answer-$n" ] || exit 1
tail -n +2 "$dir/answer-$n"
exit "$(head -n 1 "$dir/answer-$n")"
"""


class StandinZenity:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(self.bin, exist_ok=True)
        script = os.path.join(self.bin, 'zenity')
        with open(script, 'w', encoding='utf-8') as out:
            out.write(SCRIPT.format(folder=folder))
        os.chmod(script, 0o755)

    @property
    def bin(self):
        """The folder to put first on the program's PATH."""
        return os.path.join(self.folder, 'bin')

    def answer(self, n, status, output=''):
        """Answers call `n` with exit `status` and `output` on standard output."""
        path = os.path.join(self.folder, f'answer-{n}')
        with open(path + '.part', 'w', encoding='utf-8') as out:
            out.write(f'{status}\n{output}')
        os.replace(path + '.part', path)

    def hold(self, n):
        """Makes call `n` wait until release(n)."""
        open(os.path.join(self.folder, f'hold-{n}'), 'w').close()

    def release(self, n):
        try:
            os.remove(os.path.join(self.folder, f'hold-{n}'))
        except FileNotFoundError:
            pass

    def calls(self):
        """How many times zenity was run."""
        try:
            with open(os.path.join(self.folder, 'count'), encoding='utf-8') as count:
                return int(count.read().strip() or 0)
        except (FileNotFoundError, ValueError):
            return 0

    def args(self, n):
        """The arguments of call `n`, empty when there was none (yet)."""
        try:
            with open(os.path.join(self.folder, f'call-{n}.args'), 'rb') as args:
                data = args.read()
        except FileNotFoundError:
            return []
        return [part.decode('utf-8', 'replace') for part in data.split(b'\0')[:-1]]

    def wait_call(self, n, deadline_s=60):
        """Waits until call `n` has been made and returns its arguments."""
        end = time.monotonic() + deadline_s
        while time.monotonic() < end:
            if self.calls() >= n and self.args(n):
                return self.args(n)
            time.sleep(0.1)
        raise AssertionError(f'zenity call {n} was not made within {deadline_s} s '
                             f'(calls so far: {self.calls()})')

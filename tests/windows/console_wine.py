#!/usr/bin/env python3
"""The windowed game's console input and output under wine64, each way a
player or a script starts it:

    console_wine.py <wine64> <Drevhold.exe> <console_runner.exe> <scratch-dir>

- standard input a pipe, written a line at a time with pauses and then
  closed (wine hands it over as a pipe that cannot be peeked), and the same
  ending without quit;
- standard input a file, and standard output a file;
- run from a Unix terminal, where wine gives it a console on the terminal:
  Tab completes and a render's progress line shows;
- started with no standard handles from a console (console_runner.exe, run on
  a pseudo-terminal so that wine gives it a console), and from the desktop
  where wine can open a console that takes text; a failed start (no audio
  device) ends at once in the console it was started from and keeps a
  console of its own open until a key is pressed.

The sound is discarded (snd_driver dummy) or rendered to a file. Prints one line per failed check
and exits 1 when any failed.
"""
import os
import pty
import re
import select
import subprocess
import sys
import time

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


def run(wine, exe, cwd, stdin_data=None, stdin_file=None, stdout_file=None, pauses=(),
        args=()):
    """Runs the game; stdin_data is written one line at a time, with
    pauses[i] seconds before line i. Returns (exit code, output)."""
    command = [wine, exe, "+set", "snd_driver", "dummy", *args]
    out = open(stdout_file, "wb") if stdout_file else subprocess.PIPE
    if stdin_file:
        stdin = open(stdin_file, "rb")
    else:
        stdin = subprocess.PIPE if stdin_data is not None else subprocess.DEVNULL
    p = subprocess.Popen(command, cwd=cwd, stdin=stdin, stdout=out, stderr=subprocess.STDOUT)
    if stdin_data is not None:
        try:
            for i, line in enumerate(stdin_data):
                time.sleep(pauses[i] if i < len(pauses) else 0)
                p.stdin.write(line.encode())
                p.stdin.flush()
            p.stdin.close()
        except BrokenPipeError:  # the game stopped reading: its exit code says more
            pass
        p.stdin = None
    try:
        text, _ = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        text, _ = p.communicate()
        check(False, f"{' '.join(command)} did not end within 120 s")
    if stdout_file:
        out.close()
        with open(stdout_file, "rb") as f:
            text = f.read()
    return p.returncode, text.decode(errors="replace").replace("\r\n", "\n")


def on_a_terminal(command, cwd, seconds=120):
    """Runs command on a pseudo-terminal of its own; returns its exit code."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(command[0], command)
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                if not os.read(fd, 4096):
                    break
            except OSError:  # the terminal's other end closed: the program ended
                break
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            os.close(fd)
            return os.waitstatus_to_exitcode(status)
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status)


def typed_on_a_terminal(command, cwd, keys, seconds=120):
    """Runs command on a pseudo-terminal of its own and types keys there:
    keys is a list of (text, bytes), each typed once text has shown on the
    terminal. Returns (exit code, what the terminal showed with the
    cursor-control sequences taken out)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(command[0], command)
    shown, plain, keys = b"", "", list(keys)
    until = time.monotonic() + seconds
    code = None
    while time.monotonic() < until and code is None:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                shown += os.read(fd, 4096)
            except OSError:  # the terminal's other end closed: the program ended
                pass
            plain = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).decode(errors="replace")
        while keys and keys[0][0] in plain:
            os.write(fd, keys.pop(0)[1])
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            code = os.waitstatus_to_exitcode(status)
    if code is None:
        os.kill(pid, 9)
        code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    os.close(fd)
    return code, plain


def main():
    wine, exe, runner, scratch = sys.argv[1:5]
    exe, runner = os.path.abspath(exe), os.path.abspath(runner)
    os.makedirs(scratch, exist_ok=True)
    scratch = os.path.abspath(scratch)

    # A pipe: lines that come late are still read; quit's code is the exit code.
    rc, out = run(wine, exe, scratch, stdin_data=["echo first piped line\n",
                                                  "echo second piped line\n", "quit 7\n"],
                  pauses=(0, 1.5, 0.5))
    check(rc == 7 and "\nfirst piped line\n" in out and "\nsecond piped line\n" in out,
          f"pipe: exit code {rc}, want 7 after both lines\n{out[-2000:]}")
    # The pipe's end ends the run, as at a terminal.
    rc, out = run(wine, exe, scratch, stdin_data=["echo only line\n"])
    check(rc == 0 and "\nonly line\n" in out,
          f"pipe closed without quit: exit code {rc}\n{out[-2000:]}")

    # Standard input and output files.
    script = os.path.join(scratch, "script.txt")
    with open(script, "w") as f:
        f.write("echo from a file\nquit 6\n")
    rc, out = run(wine, exe, scratch, stdin_file=script)
    check(rc == 6 and "\nfrom a file\n" in out, f"input file: exit code {rc}\n{out[-2000:]}")
    log = os.path.join(scratch, "log.txt")
    rc, out = run(wine, exe, scratch, stdout_file=log, args=("+echo", "into the log", "+quit", "3"))
    check(rc == 3 and "\ninto the log\n" in out and "Sound sampling rate: 44100\n" in out,
          f"output file: exit code {rc}\n{out[-2000:]}")

    # Run from a Unix terminal, wine gives the game a console on it: the line
    # editor completes on Tab and a render shows its progress, as on Linux.
    # (The terminal shows blanks as cursor moves, so texts are matched
    # without them.) The event log names each command that ran.
    events = os.path.join(scratch, "typed.events.txt")
    if os.path.exists(events):
        os.remove(events)
    rc, shown = typed_on_a_terminal(
        [wine, exe, "+set", "snd_render", "typed.wav", "+set", "snd_render_speed", "1"], scratch,
        [("rendering:", b"cvarl\t"), ("cvarlist", b"\r"), ("settings", b"quit 3\r")])
    logged = open(events).read() if os.path.exists(events) else "(no event log)"
    check(rc == 3 and " cvarlist\n" in logged and "rendering:" in shown,
          f"on a terminal: exit code {rc}, want 3 after the completed cvarlist ran\n"
          f"{logged}\n{shown[-2000:]}")

    # No standard handles: the console it was started from, or its own.
    report = os.path.join(scratch, "console_report.txt")
    if os.path.exists(report):
        os.remove(report)
    # The runner is a Windows program: it names the game as Windows sees it.
    rc = on_a_terminal([wine, runner, "Z:" + exe.replace("/", "\\"), "console_report.txt"],
                       scratch)
    text = open(report).read() if os.path.exists(report) else "(no report)"
    print(text, end="")
    check(rc == 0, f"console_runner exited with {rc}")

    print("console under wine: " + ("all checks passed" if not failures else
                                    f"{len(failures)} checks failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The Windows game through SDL's WASAPI driver: wine64 runs Drevhold.exe in a
fresh prefix of its own, and wine's PulseAudio layer plays into a private
PulseAudio daemon whose null sink's monitor is recorded.

    wasapi_wine.py <wine64> <Drevhold.exe> <tone_table.exe> <scratch-dir>

The game is driven by its command line only. The reference tone is the
Windows build's own, not one computed here: the Windows C runtime's sine
differs from glibc's by one step at a few points. tone_table.exe computes it
from sample time 0 on, and the game's disk render of the tone must match it. Wine's layer
underflows now and then; the silence it inserts is allowed and counted, and
so is a resume a little further on after one, within a small share of the
frames. Any other value, or a resume that goes back, fails.

Prints what it counted and one line per failed check; exits 1 when any
failed. The daemon and the recorders are ended by their PIDs, wine by
`wineserver -k` in the private prefix.
"""
import ctypes
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave

RATE = 44100
SINK = "tonewell_null"
# Frames of the tone that pin down where in it a stretch lies: 16 already
# match at one place only; where wine's silences leave less, the nearest
# place ahead is taken.
PIN = 512
MAX_SKIPPED_SHARE = 0.05  # of the tone's frames, skipped over by resumes

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


def die_with_us():
    """In the child before exec: it dies with this process, so a test that
    is killed leaves no daemon or recorder behind."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def end(process):
    """Ends one process of ours by its PID: asked first, then forced."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)


class Daemon:
    """A private PulseAudio daemon: its own runtime folder, home, cookie and
    client configuration with no autospawn, buses where nothing listens, a
    null sink in the game's format and a socket named explicitly."""

    def __init__(self, root):
        self.root = root
        self.runtime = os.path.join(root, "runtime")
        for sub in ("runtime/pulse", "home"):
            os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
        self.socket = os.path.join(self.runtime, "pulse", "native")
        self.client_conf = os.path.join(root, "client.conf")
        with open(self.client_conf, "w") as f:
            f.write("autospawn = no\n")
        self.process = None

    def client_env(self):
        return {"PULSE_SERVER": "unix:" + self.socket,
                "PULSE_RUNTIME_PATH": os.path.join(self.runtime, "pulse"),
                "PULSE_CLIENTCONFIG": self.client_conf,
                "PULSE_COOKIE": os.path.join(self.root, "home", "cookie")}

    def server_env(self):
        env = dict(os.environ)
        env.update({"HOME": os.path.join(self.root, "home"), "XDG_RUNTIME_DIR": self.runtime,
                    "PULSE_RUNTIME_PATH": os.path.join(self.runtime, "pulse"),
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "bus"),
                    "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "nobus")})
        return env

    def pactl(self, *args):
        env = dict(os.environ)
        env.update(self.client_env())
        try:
            return subprocess.run(["pactl", *args], env=env, capture_output=True,
                                  timeout=10).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def start(self):
        log = open(os.path.join(self.root, "pulseaudio.log"), "ab")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr",
             "-L", f"module-null-sink sink_name={SINK} rate={RATE} format=s16le channels=2",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}"],
            env=self.server_env(), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            preexec_fn=die_with_us)
        until = time.monotonic() + 30
        while not self.pactl("info"):
            if self.process.poll() is not None or time.monotonic() > until:
                end(self.process)
                return False
            time.sleep(0.05)
        return True

    def kill(self):
        """As a crash ends it: no goodbye to its clients."""
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)

    def stop(self):
        end(self.process)


class Recorder:
    """parec on the null sink's monitor at 50 ms, so that the game's stream
    sets the server's pace, into a file."""

    def __init__(self, daemon, path):
        self.daemon = daemon
        self.path = path
        self.process = None

    def start(self):
        env = dict(os.environ)
        env.update(self.daemon.client_env())
        self.process = subprocess.Popen(
            ["parec", "--raw", "-d", SINK + ".monitor", "--format=s16le", f"--rate={RATE}",
             "--channels=2", "--latency-msec=50"],
            env=env, stdin=subprocess.DEVNULL, stdout=open(self.path, "wb"),
            stderr=subprocess.DEVNULL, preexec_fn=die_with_us)
        # The null sink renders silence while nothing plays: the first bytes
        # say the recording runs.
        until = time.monotonic() + 20
        while os.path.getsize(self.path) == 0:
            if self.process.poll() is not None or time.monotonic() > until:
                return False
            time.sleep(0.01)
        return True

    def frames(self):
        """Lets the server play out what it holds, ends the recording and
        returns its frames, each as one 32-bit value (left in the low half)."""
        time.sleep(0.5)
        end(self.process)
        return read_frames(self.path)


def read_frames(path, skip=0):
    with open(path, "rb") as f:
        data = f.read()[skip:]
    return [v for (v,) in struct.iter_unpack("<I", data[:len(data) // 4 * 4])]


def left(v):
    return struct.unpack("<h", struct.pack("<H", v & 0xFFFF))[0]


def right(v):
    return struct.unpack("<h", struct.pack("<H", v >> 16))[0]


def shown(v):
    return f"{left(v)},{right(v)}"


class Tone:
    """The tone from sample time 0 on, with an index of where each run of
    four frames occurs."""

    def __init__(self, frames):
        self.frames = frames
        self.index = {}
        for i in range(len(self.frames) - 4):
            self.index.setdefault(tuple(self.frames[i:i + 4]), []).append(i)

    def where(self, cap, k, last):
        """Every place in the tone where the capture's stretch of sound from
        frame k on lies: up to PIN frames, up to the next silent frame (wine
        may insert one a few hundred frames after the last), not beyond last."""
        n = 0
        while k + n <= last and n < PIN and cap[k + n] != 0:
            n += 1
        stretch = cap[k:k + n]
        if n >= 4:
            candidates = self.index.get(tuple(cap[k:k + 4]), [])
        elif n > 0:
            candidates = (i for i, v in enumerate(self.frames) if v == cap[k])
        else:
            return []
        return [i for i in candidates if self.frames[i:i + n] == stretch]


def follow_tone(cap, tone, what, max_skipped_share=MAX_SKIPPED_SHARE, cut_forward=False):
    """Checks that the capture holds the tone in order from its first sound
    to its last, both channels equal, with inserted silence allowed and
    forward resumes after it counted; with cut_forward, a resume further on
    without a silence before it too (never one back). Returns the frames of
    tone found."""
    ref = tone.frames
    first = next((k for k, v in enumerate(cap) if v != 0), None)
    if not check(first is not None, f"{what}: nothing audible in {len(cap)} captured frames"):
        return 0
    last = max(k for k, v in enumerate(cap) if v != 0)
    places = tone.where(cap, first, last)
    if not check(places, f"{what}: the sound at captured frame {first} ({shown(cap[first])}) "
                         "is not the tone"):
        return 0
    i, k = places[0], first
    matched = gaps = resumes = skipped = 0
    while k <= last:
        if i >= len(ref):
            check(False, f"{what}: the capture runs past the reference tone ({len(ref)} frames)")
            break
        if cap[k] == ref[i]:
            i, k, matched = i + 1, k + 1, matched + 1
            continue
        if cap[k] != 0:
            ahead = [j for j in tone.where(cap, k, last) if j > i] if cut_forward else []
            if not check(ahead, f"{what}: captured frame {k} (tone frame {i}) is "
                                f"{shown(cap[k])}, the tone {shown(ref[i])}"):
                return matched
            resumes += 1
            skipped += ahead[0] - i
            i = ahead[0]
            continue
        gap_start = k
        while cap[k] == 0:
            k += 1
        gaps += 1
        if cap[k] == ref[i]:
            continue
        places = tone.where(cap, k, last)
        ahead = [j for j in places if j > i]
        if not check(ahead, f"{what}: after silence at captured frames {gap_start}..{k - 1} "
                            f"frame {k} is {shown(cap[k])}, not the tone from its frame {i} on"
                            + (f" but its frame {places[0]}: a jump back" if places else "")):
            return matched
        resumes += 1
        skipped += ahead[0] - i
        i = ahead[0]
    print(f"{what}: {matched} frames of the tone in order; {gaps} silences inserted, "
          f"{resumes} resumes further on, {skipped} frames skipped", flush=True)
    check(max_skipped_share is None or skipped < max_skipped_share * max(matched, 1),
          f"{what}: resumes skipped {skipped} frames, {100 * skipped / max(matched, 1):.1f}% "
          "of the tone")
    return matched


class Game:
    """Drevhold.exe under wine64 in the private prefix, in a working folder
    whose base/ is the game directory."""

    def __init__(self, wine, exe, prefix, cwd):
        self.wine, self.exe, self.prefix, self.cwd = wine, exe, prefix, cwd
        self.env = dict(os.environ)
        self.env.update({"WINEPREFIX": prefix, "WINEDLLOVERRIDES": "mscoree,mshtml=",
                         # wine's PulseAudio layer says where it underflowed
                         "WINEDEBUG": "-all,warn+pulse"})
        self.env.pop("SDL_AUDIO_DRIVER", None)
        self.process = None

    def boot(self):
        r = subprocess.run([self.wine, "wineboot", "--init"], env=self.env, cwd=self.cwd,
                           capture_output=True, timeout=300)
        return check(r.returncode == 0, f"wineboot failed: {r.stderr[-1000:]!r}")

    def start(self, daemon, *commands, name="game"):
        env = dict(self.env)
        if daemon is not None:
            env.update(daemon.client_env())
        self.out_path = os.path.join(self.cwd, name + ".out")
        self.err_path = os.path.join(self.cwd, name + ".err")
        self.process = subprocess.Popen([self.wine, self.exe, *commands], env=env, cwd=self.cwd,
                                        stdin=subprocess.DEVNULL,
                                        stdout=open(self.out_path, "wb"),
                                        stderr=open(self.err_path, "wb"))

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace").replace("\r\n", "\n")

    def wait_for(self, text, seconds=60):
        until = time.monotonic() + seconds
        while text not in self.output():
            if self.process.poll() is not None or time.monotonic() > until:
                return False
            time.sleep(0.02)
        return True

    def finish(self, what, seconds=120):
        """Waits for the game's end; checks it exited 0. Returns its output."""
        try:
            rc = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            rc = self.process.wait()
            check(False, f"{what}: the game did not end within {seconds} s")
        out = self.output()
        check(rc == 0, f"{what}: the game exited with {rc}\n{out[-2000:]}")
        with open(self.err_path, "rb") as f:
            underflows = f.read().count(b"underflow")
        print(f"{what}: wine's PulseAudio layer reported {underflows} underflows", flush=True)
        return out

    def stop_wine(self):
        server = shutil.which("wineserver", path=os.path.dirname(self.wine) + ":/usr/bin")
        if server:
            subprocess.run([server, "-k"], env=self.env, timeout=60)


def expect_start(out, rate, what):
    check("SDL3 audio driver: 'wasapi'.\n" in out,
          f"{what}: the start-up does not name the wasapi driver\n{out[-2000:]}")
    check(f"Sound sampling rate: {rate}\n" in out,
          f"{what}: the start-up does not give the rate {rate}\n{out[-2000:]}")


def write_left_sound(base):
    """A second of a steady 440 Hz sine, 16-bit mono, for the left-right run."""
    folder = os.path.join(base, "sound", "lr")
    os.makedirs(folder, exist_ok=True)
    with wave.open(os.path.join(folder, "sine.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        step = 2 * math.pi * 440 / RATE
        w.writeframes(b"".join(struct.pack("<h", int(20000 * math.sin(step * t)))
                               for t in range(RATE)))


def main():
    wine, exe, table_exe, scratch = sys.argv[1:5]
    exe, table_exe = os.path.abspath(exe), os.path.abspath(table_exe)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    scratch = os.path.abspath(scratch)
    write_left_sound(os.path.join(scratch, "base"))
    game = Game(wine, exe, os.path.join(scratch, "wineprefix"), scratch)
    daemon = Daemon(os.path.join(scratch, "pulse"))
    try:
        if game.boot() and check(daemon.start(), "the private PulseAudio daemon did not start"):
            run_all(game, daemon, scratch, table_exe)
    finally:
        game.stop_wine()
        daemon.stop()
    print("wasapi under wine: " + ("all checks passed" if not failures else
                                   f"{len(failures)} checks failed"))
    return 1 if failures else 0


REOPENED = "SDL3 audio: the playback device was lost; reopened the default one ('wasapi')."


def killed_mid_play(game, daemon, scratch, tone, name, *commands):
    """Plays the tone through the daemon and kills the daemon 1.5 s into the
    sound, as a crash ends it; checks the tone before the kill. False when
    the recorder or the game's sound did not start (the game is finished)."""
    before = Recorder(daemon, os.path.join(scratch, name + "-before.raw"))
    if not check(before.start(), "the recorder did not start"):
        return False
    game.start(daemon, "+set", "s_testsound", "1", *commands, name=name)
    if not check(game.wait_for("Sound sampling rate: 44100\n"),
                 f"{name}: the game did not start its sound\n{game.output()[-2000:]}"):
        game.finish(name)
        return False
    time.sleep(1.5)
    daemon.kill()
    check(follow_tone(before.frames(), tone, "before the daemon died") > RATE // 2,
          f"{name}: less than half a second of the tone before the daemon died")
    return True


def tone_again(cap, tone, what, missing):
    """Where the tone is found again in a new daemon's capture, checking that
    it plays on in order from there for 2 s at least; forward jumps are
    allowed, a jump back or a repeat is not. The frame, or None."""
    start = next((k for k in range(len(cap) - PIN)
                  if cap[k] != 0 and tone.where(cap, k, len(cap) - 1)), None)
    if check(start is not None, missing):
        check(follow_tone(cap[start:], tone, what, None, cut_forward=True) > 2 * RATE,
              f"{what}: less than 2 s of the tone")
    return start


def daemon_returns(game, daemon, scratch, tone):
    """The daemon killed as a crash ends it and a new one started: the tone
    comes back by itself. Returns False when the run cannot go on."""
    if not killed_mid_play(game, daemon, scratch, tone, "return", "+wait", "900", "+quit"):
        return False
    if not check(daemon.start(), "the second PulseAudio daemon did not start"):
        game.finish("return")
        return False
    answered = time.monotonic()
    after = Recorder(daemon, os.path.join(scratch, "return-after.raw"))
    check(after.start(), "the recorder on the new daemon did not start")
    # Wine's layer learns of the lost server at its next write; SDL then
    # reports the device gone and the backend reopens the default at once.
    reopened = game.wait_for(REOPENED, seconds=5)
    if reopened:
        print(f"return: the reopen line came {time.monotonic() - answered:.2f} s after the "
              "new daemon answered", flush=True)
    out = game.finish("return")
    check(reopened, f"return: no reopen within 5 s of the new daemon\n{out[-2000:]}")
    check(out.count("SDL3 audio driver: 'wasapi'.\n") == 1,
          f"return: the sound was started again from the console\n{out[-2000:]}")
    # The reopened stream reads on from the mix's present, a jump forward
    # from where the daemon died, and wine may first play what its layer
    # still held.
    start = tone_again(after.frames(), tone, "after the return",
                       "return: the tone did not come back on the new daemon")
    if start is not None:
        print(f"return: the tone was heard {start / RATE:.2f} s into the new daemon's "
              "recording", flush=True)
    return True


def run_all(game, daemon, scratch, table_exe):
    tone_on = ["+set", "s_testsound", "1"]
    # The reference, long enough for every live run below; the game's own
    # disk render of the tone holds the same values.
    table = os.path.join(scratch, "tone_table.raw")
    r = subprocess.run([game.wine, table_exe, "tone_table.raw", str(12 * RATE)], env=game.env,
                       cwd=scratch, capture_output=True, timeout=120)
    if not check(r.returncode == 0, f"tone_table.exe exited with {r.returncode}"):
        return
    tone = Tone(read_frames(table))
    game.start(None, "+set", "snd_render", "reference.wav", *tone_on, "+wait", "300", "+quit",
               name="reference")
    game.finish("disk render")
    render = read_frames(os.path.join(scratch, "reference.wav"), skip=44)
    first = next((k for k, v in enumerate(render) if v != 0), len(render))
    places = tone.where(render, first, len(render) - 1)
    check(places and render[first:] == tone.frames[places[0]:places[0] + len(render) - first],
          "the game's disk render of the tone differs from tone_table.exe's")

    # The tone at 44.1 kHz, whole and in order on both channels.
    rec = Recorder(daemon, os.path.join(scratch, "tone.raw"))
    if check(rec.start(), "the recorder did not start"):
        game.start(daemon, *tone_on, "+wait", "300", "+quit", name="tone")
        expect_start(game.finish("tone"), RATE, "tone")
        check(follow_tone(rec.frames(), tone, "tone") > 2 * RATE,
              "tone: less than 2 s of the 3 s played")

    # 22 kHz: the device opens at that rate, and wine plays it.
    rec = Recorder(daemon, os.path.join(scratch, "tone22.raw"))
    if check(rec.start(), "the recorder did not start"):
        game.start(daemon, "+set", "s_khz", "22", *tone_on, "+wait", "150", "+quit",
                   name="tone22")
        expect_start(game.finish("22 kHz"), 22050, "22 kHz")
        cap = rec.frames()
        peak_l = max((abs(left(v)) for v in cap), default=0)
        peak_r = max((abs(right(v)) for v in cap), default=0)
        check(peak_l > 15000 and peak_r > 15000,
              f"22 kHz: peaks {peak_l} (left) and {peak_r} (right), the tone's are 20000")

    # A sound placed on the left arrives on the left only.
    rec = Recorder(daemon, os.path.join(scratch, "left.raw"))
    if check(rec.start(), "the recorder did not start"):
        # The sound is in the scratch folder's base/; the game would look in
        # its own folder by default.
        game.start(daemon, "+set", "basedir", ".", "+level", "1", "+listener", "0", "0", "0", "0", "+precache", "1",
                   "lr/sine.wav", "+startsound", "lr/sine.wav", "5", "1", "1", "1", "0", "0",
                   "300", "0", "+wait", "150", "+quit", name="left")
        game.finish("left")
        cap = rec.frames()
        heard = sum(1 for v in cap if left(v) != 0)
        check(heard > RATE // 2, f"left: the left channel carries {heard} frames of sound")
        on_right = [k for k, v in enumerate(cap) if right(v) != 0]
        check(not on_right, f"left: {len(on_right)} frames carry sound on the right, the first "
                            f"{shown(cap[on_right[0]]) if on_right else ''}")

    # The daemon killed mid-play and a new one started at the same socket:
    # the backend finds its device lost and reopens it by itself, with no
    # snd_restart, and the tone plays on in order on the new daemon.
    if not daemon_returns(game, daemon, scratch, tone):
        return

    # The daemon killed mid-play: the game goes on, and after a new daemon
    # snd_restart brings the tone back.
    if not killed_mid_play(game, daemon, scratch, tone, "restart", "+wait", "600",
                           "+snd_restart", "+wait", "300", "+quit"):
        return
    time.sleep(1.0)
    check(game.process.poll() is None,
          f"restart: the game ended when the daemon died\n{game.output()[-2000:]}")
    if not check(daemon.start(), "the second PulseAudio daemon did not start"):
        game.finish("restart")
        return
    check(game.output().count("Sound sampling rate:") == 1,
          "restart: the new daemon answered only after snd_restart had run (a machine too "
          "slow for the script's 6 s)")
    after = Recorder(daemon, os.path.join(scratch, "after.raw"))
    check(after.start(), "the recorder on the new daemon did not start")
    out = game.finish("restart")
    check(out.count("SDL3 audio driver: 'wasapi'.\n") == 2,
          f"restart: snd_restart did not start the wasapi driver again\n{out[-2000:]}")
    # The new stream's first moments are the server's to shape; from where
    # the tone is found again it must play on in order. How far it resumes
    # is not bounded here: besides wine's own losses, the backend reopens its
    # lost device by itself once the daemon answers, and then snd_restart
    # starts the stream once more, each start a jump forward. The first may
    # come without a silence before it: wine plays what its layer still held
    # of the stream from before the daemon died (662 frames, measured) into
    # the new daemon, and the reopened stream follows at once with the mix of
    # the present time. A jump back, a repeat, still fails.
    tone_again(after.frames(), tone, "after the restart",
               "restart: the tone did not come back after snd_restart")


if __name__ == "__main__":
    sys.exit(main())

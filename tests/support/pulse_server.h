// A private sound server speaking the PulseAudio protocol, for tests and
// benchmarks that play through a real one, and a recorder of what reached
// its sink.
//
// The server (PulseAudio's daemon, or PipeWire with its PulseAudio service
// and session manager) runs as children of this process with a runtime
// directory, home, configuration and bus of its own under a fresh
// temporary directory: no user's or system bus, no autospawn, no device of
// the machine, its socket named explicitly. Its processes are ended by the
// PIDs they were started with, never by name, so a server the user runs is
// never touched. Its one sink is a null sink in the backend's own format
// (44100 Hz, 16-bit, stereo), so with the recorder using the same format
// nothing is resampled or converted between the device and the capture.
// Header only: integration tests link no support library but the fake
// engine. POSIX only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/loaded_backend.h"
#include "support/run_process.h"

extern char **environ;

namespace pulse {

constexpr const char *kSink = "tonewell_null";
constexpr int kRate = 44100;

namespace detail {

// This process's environment with some variables replaced or added.
inline std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>> &changes) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto &[name, value] : changes)
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto &[name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

// Starts program with args and env, its standard output and error going to
// the files given (standard input from /dev/null). Returns its PID, or -1.
inline pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
                   const std::string &out_path, const std::string &err_path) {
    testproc::ChildSetup setup;
    setup.out = out_path;
    setup.err = err_path;
    setup.append_err = true;
    setup.env = &env;
    setup.die_with_parent = true;
    return testproc::StartChild(args, setup);
}

inline bool WaitExit(pid_t pid, std::chrono::milliseconds timeout, int *status = nullptr) {
    return testproc::WaitChild(pid, timeout, status);
}

// Ends one child of ours by its PID: asked first, then forced.
inline void End(pid_t pid, int signal_first) {
    if (pid <= 0) return;
    kill(pid, signal_first);
    if (!WaitExit(pid, std::chrono::seconds(10))) {
        kill(pid, SIGKILL);
        WaitExit(pid, std::chrono::seconds(10));
    }
}

inline std::string Which(const char *program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

}  // namespace detail

// Which server answers the PulseAudio protocol: PulseAudio's own daemon,
// or PipeWire with its PulseAudio service (and the session manager that
// links streams to sinks, on a private bus of its own).
enum class Kind { PulseAudio, PipeWire };

class PrivateServer {
public:
    explicit PrivateServer(Kind kind = Kind::PulseAudio) : kind_(kind) {
        for (const char *sub : {"runtime", "runtime/pulse", "home/.config", "home/.state"}) {
            std::filesystem::create_directories(dir_.path() / sub);
            chmod((dir_.path() / sub).c_str(), 0700);
        }
        // No autospawn: a client that loses this server must not start another.
        testproc::WriteAll(dir_ / "client.conf", "autospawn = no\n");
        if (kind_ == Kind::PipeWire) WritePipeWireConfig();
    }
    ~PrivateServer() { Stop(); }
    PrivateServer(const PrivateServer &) = delete;
    PrivateServer &operator=(const PrivateServer &) = delete;

    // Starts the server and waits until it answers a client. A server
    // started again after Kill() listens on the same socket, so clients
    // pointed at this object reach the new one. On failure returns false and
    // why() says what the daemon or the wait showed.
    bool Start() {
        Stop();
        why_.clear();
        if (!(kind_ == Kind::PulseAudio ? SpawnPulseAudio() : SpawnPipeWire())) return false;
        // Generous: a loaded two-core machine can take seconds to start it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Answers()) {
            for (pid_t &p : pids_) {
                if (detail::WaitExit(p, std::chrono::milliseconds(0))) {
                    p = -1;
                    Stop();
                    return Fail("a server process exited at start");
                }
            }
            if (std::chrono::steady_clock::now() >= until) {
                Stop();
                return Fail("the server did not answer within 30 s");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (kind_ == Kind::PipeWire) {
            // PipeWire starts with no sink: the null sink, made the default,
            // is the one the device opens. pipewire-pulse may answer before
            // the daemon makes nodes ("Not supported", once in 48 runs on
            // a machine loaded past its cores): asked again for a while.
            const auto made_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool made = false;
            while (!(made = Pactl(
                         {"load-module", "module-null-sink", std::string("sink_name=") + kSink,
                          "rate=" + std::to_string(kRate), "format=s16le", "channels=2"})) &&
                   std::chrono::steady_clock::now() < made_until)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!made || !Pactl({"set-default-sink", kSink})) {
                Stop();
                return Fail("the null sink could not be set up");
            }
        }
        return true;
    }

    // Ends the server's processes by their PIDs, politely, last started first.
    void Stop() { End(SIGTERM); }
    // The server dies as a crash would end it: no goodbye to its clients,
    // and PipeWire's daemon first, before the services that hang on it (a
    // service ended first would take its sinks away in good order, which
    // clients hear of).
    void Kill() {
        for (pid_t p : pids_) detail::End(p, SIGKILL);
        pids_.clear();
    }

    const std::string &why() const { return why_; }
    std::string Socket() const { return (dir_.path() / "runtime" / "pulse" / "native").string(); }

    // What a libpulse client of this server needs in its environment: the
    // socket, a private client configuration and cookie path, so nothing of
    // the user's is read or written.
    std::vector<std::pair<std::string, std::string>> ClientEnvironment() const {
        return {
            {"PULSE_SERVER", "unix:" + Socket()},
            {"PULSE_RUNTIME_PATH", (dir_.path() / "runtime" / "pulse").string()},
            {"PULSE_CLIENTCONFIG", (dir_ / "client.conf").string()},
            {"PULSE_COOKIE", (dir_.path() / "home" / "cookie").string()},
            // Where SDL's own pipewire driver finds a PipeWire server's socket.
            {"PIPEWIRE_RUNTIME_DIR", (dir_.path() / "runtime").string()},
        };
    }
    // Points this process's SDL at the server through its pulseaudio driver.
    // SDL's own device buffer (1024 frames, 23 ms at 44.1 kHz) is all the
    // server holds of this client, so tests on a loaded machine ask for
    // roomy_frames (4096 by default), which the backend's mix-ahead in the
    // tests still covers; SDL_AUDIO_DEVICE_SAMPLE_FRAMES in the environment
    // still wins (a slow sanitizer build may want 8192, no more than the
    // mix-ahead).
    // With roomy_frames null SDL keeps its default, as a player's game does.
    // The buffer goes in as a hint, not an environment variable: SDL reads
    // it on libpulse's thread, and a value from the environment read there
    // stays allocated for good.
    void UseForSdl(const char *roomy_frames = "4096") const {
        for (const auto &[name, value] : ClientEnvironment())
            loaded::SetSdlEnvironment(name.c_str(), value);
        loaded::SetSdlEnvironment("SDL_AUDIO_DRIVER", "pulseaudio");
        if (roomy_frames == nullptr)
            SDL_ResetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES);
        else
            SDL_SetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, roomy_frames);
    }

    std::filesystem::path Path(const std::string &name) const { return dir_ / name; }
    Kind kind() const { return kind_; }

    // pactl with these arguments against this server; true when it exited 0.
    bool Pactl(const std::vector<std::string> &args) const { return PactlOutput(args, nullptr); }
    // The same, keeping what it printed (a loaded module's index, say).
    bool PactlOutput(const std::vector<std::string> &args, std::string *out) const {
        const std::string pactl = detail::Which("pactl");
        if (pactl.empty()) return false;
        std::vector<std::string> argv = {pactl};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out_path = (dir_ / "pactl.out").string();
        const pid_t p =
            detail::Spawn(argv, detail::EnvironmentWith(ClientEnvironment()),
                          out != nullptr ? out_path : "/dev/null", (dir_ / "pactl.log").string());
        int status = 0;
        if (p < 0) return false;
        if (!detail::WaitExit(p, std::chrono::seconds(10), &status)) {
            kill(p, SIGKILL);
            detail::WaitExit(p, std::chrono::seconds(5));
            return false;
        }
        if (out != nullptr) *out = testproc::ReadAll(out_path);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::vector<std::pair<std::string, std::string>> ServerEnvironment() const {
        const std::string runtime = (dir_.path() / "runtime").string();
        return {
            {"HOME", (dir_.path() / "home").string()},
            {"XDG_RUNTIME_DIR", runtime},
            {"XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").string()},
            {"XDG_STATE_HOME", (dir_.path() / "home" / ".state").string()},
            {"PULSE_RUNTIME_PATH", runtime + "/pulse"},
            {"PIPEWIRE_RUNTIME_DIR", runtime},
            // Where no bus listens unless PipeWire's own private one does:
            // no process of the server reaches a bus of the user or system.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "bus").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-system-bus").string()},
        };
    }

    bool SpawnOne(const char *program, std::vector<std::string> args) {
        const std::string path = detail::Which(program);
        if (path.empty()) return Fail(std::string("no ") + program + " program on PATH");
        args.insert(args.begin(), path);
        const std::string log = (dir_ / (std::string(program) + ".log")).string();
        const pid_t pid =
            detail::Spawn(args, detail::EnvironmentWith(ServerEnvironment()), "/dev/null", log);
        if (pid < 0) return Fail("fork failed");
        pids_.push_back(pid);
        return true;
    }

    bool SpawnPulseAudio() {
        return SpawnOne("pulseaudio",
                        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--log-target=stderr", "-L",
                         std::string("module-null-sink sink_name=") + kSink +
                             " rate=" + std::to_string(kRate) + " format=s16le channels=2",
                         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + Socket()});
    }

    bool SpawnPipeWire() {
        const auto bus = dir_.path() / "bus";
        // A killed server leaves its sockets behind: waited for as they
        // stand, the session manager would start before the new daemon
        // listens, fail to connect and leave every stream unlinked.
        std::error_code ignored;
        for (const auto &socket : {bus, dir_.path() / "runtime" / "pipewire-0",
                                   dir_.path() / "runtime" / "pipewire-0-manager"})
            std::filesystem::remove(socket, ignored);
        if (!SpawnOne("dbus-daemon", {"--session", "--nofork", "--nopidfile",
                                      "--address=unix:path=" + bus.string()}) ||
            !WaitFor(bus) || !SpawnOne("pipewire", {}) ||
            !WaitFor(dir_.path() / "runtime" / "pipewire-0") || !SpawnOne("wireplumber", {}) ||
            !SpawnOne("pipewire-pulse", {}))
            return false;
        return true;
    }

    // The graph runs at the backend's rate, so nothing is resampled; the
    // session manager opens no devices of this machine (no sound card, no
    // Bluetooth, no camera), so only the null sink is there.
    void WritePipeWireConfig() {
        const auto config = dir_.path() / "home" / ".config";
        std::filesystem::create_directories(config / "pipewire" / "pipewire.conf.d");
        testproc::WriteAll(
            config / "pipewire" / "pipewire.conf.d" / "rate.conf",
            "context.properties = {\n  default.clock.rate = " + std::to_string(kRate) +
                "\n  default.clock.allowed-rates = [ " + std::to_string(kRate) + " ]\n}\n");
        std::filesystem::create_directories(config / "wireplumber" / "main.lua.d");
        testproc::WriteAll(config / "wireplumber" / "main.lua.d" / "90-no-devices.lua",
                           "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                           "libcamera_monitor.enabled = false\n");
        std::filesystem::create_directories(config / "wireplumber" / "bluetooth.lua.d");
        testproc::WriteAll(config / "wireplumber" / "bluetooth.lua.d" / "90-no-devices.lua",
                           "bluez_monitor.enabled = false\n");
    }

    bool WaitFor(const std::filesystem::path &path) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() >= until)
                return Fail(path.string() + " never appeared");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void End(int signal_first) {
        for (auto p = pids_.rbegin(); p != pids_.rend(); ++p) detail::End(*p, signal_first);
        pids_.clear();
    }

    bool Answers() const { return Pactl({"info"}); }
    bool Fail(const std::string &what) {
        why_ = what;
        for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
            if (entry.path().extension() == ".log")
                why_ += "\n" + entry.path().filename().string() + ":\n" +
                        testproc::ReadAll(entry.path());
        return false;
    }

    Kind kind_;
    testproc::TempDir dir_;
    std::vector<pid_t> pids_;  // in the order started
    std::string why_;
};
// parec on a sink's monitor (the null sink's unless told), in the sink's own
// format, into a file. Under PipeWire's session manager such a recorder
// follows the default sink wherever it goes; one that stays on its sink
// (stay_on_sink) records only that sink, as PulseAudio's does anyway.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const PrivateServer &server, const std::string &name = "capture",
                             const std::string &sink = kSink, bool stay_on_sink = false)
        : server_(server),
          path_(server.Path(name + ".raw").string()),
          sink_(sink),
          stay_on_sink_(stay_on_sink) {}
    ~MonitorRecorder() { Stop(); }
    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    // Starts recording and waits until the first bytes arrive (the null
    // sink renders silence while nothing plays), so whatever is played
    // after this returns is captured from its first sample. The recorder's
    // latency is a request to the server too: PipeWire runs its graph at
    // the smallest latency a client asks for, so at 5 ms it cycles every
    // 128 frames, which a virtual machine's stolen milliseconds break up.
    // At 50 ms the game's own stream sets the pace, as it does for a player.
    bool Start(int latency_msec = kLatencyMsec) {
        const std::string parec = detail::Which("parec");
        if (parec.empty()) return false;
        std::vector<std::string> args = {parec,
                                         "--raw",
                                         "-d",
                                         sink_ + ".monitor",
                                         "--format=s16le",
                                         "--rate=" + std::to_string(kRate),
                                         "--channels=2",
                                         "--latency-msec=" + std::to_string(latency_msec)};
        if (stay_on_sink_) args.push_back("--property=node.dont-reconnect=true");
        pid_ = detail::Spawn(args, detail::EnvironmentWith(server_.ClientEnvironment()), path_,
                             server_.Path("parec.log").string());
        if (pid_ < 0) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (Bytes() > 0) return true;
            if (detail::WaitExit(pid_, std::chrono::milliseconds(0))) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Bytes recorded so far.
    uintmax_t Bytes() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path_, ec);
        return ec ? 0 : size;
    }
    // Ends the recorder by its PID; what it wrote stays readable.
    void Stop() {
        detail::End(pid_, SIGTERM);
        pid_ = -1;
    }
    // Interleaved stereo values recorded so far.
    std::vector<int16_t> Samples() const { return loaded::ReadSamples(path_); }
    const std::string &path() const { return path_; }

    static constexpr int kLatencyMsec = 50;

private:
    const PrivateServer &server_;
    std::string path_;
    std::string sink_;
    bool stay_on_sink_;
    pid_t pid_ = -1;
};

// A sink of PipeWire's that is a recorder: pw-record as a node of class
// Audio/Sink, writing what is played to it into a WAV file. Under the
// session manager a monitor recorder follows the default sink whatever
// target it was given, so two such nodes stand for two devices whose
// captures stay apart; ending one's process unplugs that device. It is
// scheduled only while something plays to it, so its file holds no
// silence for the time it was not the one in use.
class NodeSink {
public:
    NodeSink(const PrivateServer &server, const std::string &name)
        : server_(server), name_(name), path_(server.Path(name + ".wav").string()) {}
    ~NodeSink() { Stop(); }
    NodeSink(const NodeSink &) = delete;
    NodeSink &operator=(const NodeSink &) = delete;

    // Starts the node and waits until the server lists it as a sink. Above
    // the null sink in the session manager's choice, so when one of two
    // such sinks goes, the other becomes the default. SDL's pipewire driver
    // lists only sinks with a description.
    bool Start() {
        const std::string record = detail::Which("pw-record");
        if (record.empty()) return false;
        pid_ = detail::Spawn(
            {record, "--target", "0", "--rate", std::to_string(kRate), "--channels", "2",
             "--format", "s16", "--latency", std::to_string(MonitorRecorder::kLatencyMsec) + "ms",
             "-P",
             "{ media.class = Audio/Sink, node.name = " + name_ + ", node.description = " + name_ +
                 ", priority.session = 2000, priority.driver = 0 }",
             path_},
            detail::EnvironmentWith(server_.ClientEnvironment()), "/dev/null",
            server_.Path(name_ + ".log").string());
        if (pid_ < 0) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            std::string sinks;
            if (server_.PactlOutput({"list", "short", "sinks"}, &sinks) &&
                sinks.find("\t" + name_ + "\t") != std::string::npos)
                return true;
            if (detail::WaitExit(pid_, std::chrono::milliseconds(0))) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Ends the node by its PID: the device is unplugged; its file stays.
    void Stop() {
        detail::End(pid_, SIGTERM);
        pid_ = -1;
    }
    // Interleaved stereo values recorded so far (the WAV file's data).
    std::vector<int16_t> Samples() const {
        std::vector<int16_t> samples;
        const std::string bytes = testproc::ReadAll(path_);
        size_t at = 12;  // past "RIFF", its size and "WAVE"
        while (at + 8 <= bytes.size()) {
            uint32_t size = 0;
            for (int i = 0; i < 4; i++)
                size |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 4 + i])) << (8 * i);
            if (bytes.compare(at, 4, "data") == 0) {
                // A file still being written declares no size yet.
                for (size_t k = at + 8; k + 1 < bytes.size(); k += 2)
                    samples.push_back(
                        static_cast<int16_t>(static_cast<uint8_t>(bytes[k]) |
                                             (static_cast<uint8_t>(bytes[k + 1]) << 8)));
                return samples;
            }
            at += 8 + size + (size & 1);
        }
        return samples;
    }
    const std::string &name() const { return name_; }

private:
    const PrivateServer &server_;
    std::string name_;
    std::string path_;
    pid_t pid_ = -1;
};

}  // namespace pulse

// framesim: a touch frame on a pseudo-terminal. It answers the server's commands as the frame
// does and plays touches, shortcut keys, areas, buttons and calibration replies from a script.
//
// Usage:
//   framesim [--pty-link PATH] [--usb-pty-link PATH | --hid-pty-link PATH] [--script FILE] [--rate HZ]
//            [--width N] [--height N] [--serial-number N] [--vendor ID] [--buttons a,b,c,d]
//            [--auto-calibrate MS] [--wait-start] [--loop N] [--exit-after-script]
//            [--log FILE] [--seed N] [--verbose] [--check] [--control FIFO] [--replay FILE]
//
//   --pty-link PATH      make PATH a symlink to the serial pty, e.g. $WINEPREFIX/dosdevices/com5
//                        (Wine then opens it as COM5); removed at exit
//   --usb-pty-link PATH  a second pty carrying the simulated USB link (64-byte blocks; an
//                        identify block F0 is answered with F0 and the vendor id little-endian)
//   --hid-pty-link PATH  a second pty carrying the frame's HID reports through the virtual HID
//                        device (tests/fixtures/hid_frame): the blocks of --usb-pty-link without
//                        the identify exchange, as the device's attributes name the vendor
//   --script FILE        script to play (format below); without it framesim only answers commands
//   --replay FILE        play a frame recording (docs/frame-recording.md) as the frame: its size,
//                        its recorded replies to the server's commands and, after the server's
//                        start command, its reports with their recorded spacing; a USB recording
//                        plays on the --usb-pty-link or --hid-pty-link link. --loop and
//                        --exit-after-script apply as to a script
//   --rate HZ            reports per second (default 100); a script's `rate` line overrides it
//   --width/--height N   frame size in frame units for the size reply (default 32767 each)
//   --serial-number N    answer to the USB serial-number query (default 0)
//   --vendor ID          vendor id given in the USB identify answer (default 0x0483)
//   --buttons a,b,c,d    side buttons 20..23 in the button reply (default 0,0,0,0)
//   --auto-calibrate MS  after an enter-calibration command, confirm one point every MS ms;
//                        after the last point the frame reports again by itself
//   --wait-start         start playing only after the server has sent a start command
//   --loop N             play the script N times (0: forever; default 1)
//   --exit-after-script  exit once the script has played and the server has read every byte
//   --log FILE           one line per event: CLOCK_MONOTONIC_RAW ns, direction, hex bytes;
//                        directions tx/rx (serial), usb-tx/usb-rx, skip (report not sent because
//                        the frame is stopped or nobody has the port open)
//   --seed N             seed of the `garbage` bytes (default 1)
//   --check              parse the script, print its length and exit
//   --control FIFO       create a named pipe there and act on each line written to it at once:
//                        `confirm` (the user held the cross: confirm the next calibration point
//                        on every link that calibrates), `silent on` / `silent off` (the frame
//                        stops / starts again answering anything, as a hung frame), or any
//                        script line(s), played at once beside the script
//
// Once serving it prints "framesim: ready <serial pty path>" on stdout (after a line
// "framesim: usb <pty path>" when the USB or HID link is on).
//
// Script: one command per line, '#' starts a comment, ';' separates commands on one line
// (touches side by side on one line form a single report). Coordinates are frame units 0..32767.
//   wait MS                          pause; held contacts keep reporting meanwhile
//   rate HZ                          reports per second from here on
//   tap X Y [hold MS]                contact 0 down, then up
//   doubletap X Y [gap MS] [hold MS] two taps, MS (default 100) between them
//   drag X1 Y1 X2 Y2 [duration MS]   down, moves every report period, up (default 300 ms)
//   longpress X Y [hold MS]          down, held in place (default 1200 ms), up
//   swipe2 X1 Y1 X2 Y2 DX DY [duration MS] [stagger MS]
//                                    contact 0 down, contact 1 `stagger` later (default 30 ms),
//                                    both move by DX DY (default 400 ms), both up
//   pinch X Y FROM TO [duration MS] [stagger MS]
//                                    as swipe2, side by side around X Y, FROM apart to TO apart
//   touch id=N x=X y=Y               put contact N down (or move it if held); it stays held
//   lift all | lift id=N ...         lift held contacts (status 2, count in byte 61)
//   drop-lift                        the next lift report (of lift, tap, drag, pinch...) is not
//                                    sent: its contacts just stop being reported, as when a
//                                    lift report is lost on the wire
//   garbage N                        N random bytes that cannot start a report
//   torn [X Y] [pause MS]            first half of a report, then silence (default 200 ms)
//   shortcut X Y [repeat N] [every MS]  't' reports
//   area X1 X2 Y1 Y2                 'u' report
//   buttons B2 B3 B4 B5              'v' report; also the state later button replies give
//   calreply N [data D]              'q' report confirming N points (sent even while stopped)
//   expect-start                     wait for the server's next start command
//   raw HEX...                       bytes as given, serial link only
// Contact reports, garbage, torn and raw go to the serial link only; event reports to both.
// Between a stop and the next start command (and during a calibration) no report is sent.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/link/frame_recording.h"
#include "replay.h"
#include "responder.h"
#include "script.h"

namespace {

using velmora::framesim::FrameOptions;
using velmora::framesim::FrameResponder;
using velmora::framesim::LinkMode;
using velmora::framesim::Outgoing;
using velmora::framesim::Step;

constexpr int64_t kPeerRecheckNs = 10'000'000;    // how soon a newly opened port is noticed
constexpr int64_t kIdlePollNs = 500'000'000;
constexpr int64_t kMaxLagNs = 2'000'000;  // later than this: shift the schedule rather than send a burst
constexpr int64_t kDrainTimeoutNs = 3'000'000'000;

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Options {
    std::string ptyLink;
    std::string usbPtyLink;
    std::string hidPtyLink;
    std::string script;
    std::string replay;
    std::string log;
    int rate = 100;
    FrameOptions frame;
    bool waitStart = false;
    long loops = 1;
    bool exitAfterScript = false;
    uint32_t seed = 1;
    bool verbose = false;
    bool check = false;
    std::string control;
};

class Log {
public:
    bool Open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "w");
        return file_ != nullptr;
    }
    void Line(int64_t ns, const char* dir, const uint8_t* bytes, size_t n) {
        if (!file_) return;
        std::fprintf(file_, "%lld %s", static_cast<long long>(ns), dir);
        for (size_t i = 0; i < n; ++i) std::fprintf(file_, " %02x", bytes[i]);
        std::fputc('\n', file_);
        std::fflush(file_);
    }
    ~Log() {
        if (file_) std::fclose(file_);
    }

private:
    FILE* file_ = nullptr;
};

class PtyLink {
public:
    PtyLink(const char* name, LinkMode mode, const FrameOptions& frame, Log& log, bool verbose)
        : name_(name), responder_(mode, frame), log_(log), verbose_(verbose) {
        tx_ = mode == LinkMode::Serial ? "tx" : "usb-tx";
        rx_ = mode == LinkMode::Serial ? "rx" : "usb-rx";
    }
    ~PtyLink() {
        if (!linkPath_.empty()) {
            char target[512];
            ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave_) unlink(linkPath_.c_str());
        }
        if (master_ >= 0) close(master_);
    }

    bool Create(const std::string& linkPath) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return Fail("cannot create a pty");
        slave_ = ptsname(master_);
        MakeRaw(master_);
        // Opening and closing the slave once makes the master report a hang-up until the
        // server opens the port, so nothing is written for nobody to read.
        int s = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (s < 0) return Fail("cannot open " + slave_);
        MakeRaw(s);
        close(s);
        if (!linkPath.empty()) {
            struct stat st;
            if (lstat(linkPath.c_str(), &st) == 0) {
                if (!S_ISLNK(st.st_mode)) return Fail(linkPath + " exists and is not a symlink");
                unlink(linkPath.c_str());
            }
            if (symlink(slave_.c_str(), linkPath.c_str()) != 0) return Fail("cannot create symlink " + linkPath + ": " + std::strerror(errno));
            linkPath_ = linkPath;
        }
        return true;
    }

    // Notices the server opening or closing the port.
    void CheckPeer() {
        pollfd p{master_, 0, 0};
        poll(&p, 1, 0);
        bool open = !(p.revents & POLLHUP);
        if (open == peerOpen_) return;
        peerOpen_ = open;
        Note(open ? "port opened" : "port closed");
        if (!open) {
            responder_.PeerClosed();
            pending_.clear();
            FlushUnread();
        }
    }

    short PollEvents() const { return peerOpen_ ? static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)) : 0; }
    int fd() const { return master_; }
    bool peerOpen() const { return peerOpen_; }
    const std::string& slave() const { return slave_; }
    FrameResponder& responder() { return responder_; }

    void OnReady(short revents, int64_t nowNs) {
        if (revents & POLLOUT) FlushPending();
        if (!(revents & POLLIN)) return;
        uint8_t buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;
        log_.Line(NowNs(), rx_, buf, static_cast<size_t>(n));
        if (silent_) return;  // a hung frame takes the bytes and does nothing
        std::vector<std::string> notes;
        auto replies = responder_.Receive(buf, static_cast<size_t>(n), nowNs / 1'000'000, verbose_ ? &notes : nullptr);
        for (auto& s : notes) Note(s);
        for (auto& r : replies) Send(r.bytes, r.what);
    }

    void SendDue(int64_t nowNs) {
        for (auto& r : responder_.Due(nowNs / 1'000'000)) Send(r.bytes, r.what);
    }

    // Writes now, or notes that nobody is there to read it.
    void Send(const std::vector<uint8_t>& bytes, const std::string& what) {
        if (!peerOpen_) {
            log_.Line(NowNs(), "skip", bytes.data(), bytes.size());
            return;
        }
        if (verbose_ && !what.empty()) Note(what);
        int64_t t = NowNs();
        size_t done = 0;
        if (pending_.empty()) {
            ssize_t n = write(master_, bytes.data(), bytes.size());
            if (n > 0) done = static_cast<size_t>(n);
        }
        log_.Line(t, tx_, bytes.data(), bytes.size());
        pending_.insert(pending_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
    }

    void Skip(const std::vector<uint8_t>& bytes) { log_.Line(NowNs(), "skip", bytes.data(), bytes.size()); }

    void SetSilent(bool silent) {
        silent_ = silent;
        Note(silent ? "silent" : "answering again");
    }

    void ConfirmPoint() {
        for (auto& r : responder_.ConfirmPoint()) Send(r.bytes, r.what);
    }

    // Waits until the server has read everything written, so that exiting loses nothing.
    void Drain(int64_t deadlineNs) {
        while (peerOpen_ && NowNs() < deadlineNs) {
            CheckPeer();
            FlushPending();
            if (pending_.empty() && UnreadBytes() == 0) return;
            usleep(2000);
        }
    }

private:
    bool Fail(const std::string& what) {
        std::fprintf(stderr, "framesim: %s: %s\n", name_, what.c_str());
        return false;
    }
    void Note(const std::string& s) {
        if (verbose_) std::fprintf(stderr, "framesim: %s: %s\n", name_, s.c_str());
    }
    static void MakeRaw(int fd) {
        termios t;
        if (tcgetattr(fd, &t) != 0) return;
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    void FlushPending() {
        while (!pending_.empty()) {
            ssize_t n = write(master_, pending_.data(), pending_.size());
            if (n <= 0) return;
            pending_.erase(pending_.begin(), pending_.begin() + n);
        }
    }
    // Reports the last server left unread must not greet the next one.
    void FlushUnread() {
        int s = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (s < 0) return;
        tcflush(s, TCIOFLUSH);
        close(s);
    }
    int UnreadBytes() {
        int s = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (s < 0) return 0;
        int n = 0;
        ioctl(s, FIONREAD, &n);
        close(s);
        return n;
    }

    const char* name_;
    const char* tx_;
    const char* rx_;
    FrameResponder responder_;
    Log& log_;
    bool verbose_;
    int master_ = -1;
    std::string slave_;
    std::string linkPath_;
    bool peerOpen_ = false;
    bool silent_ = false;
    std::vector<uint8_t> pending_;
};

// The --control named pipe: complete lines as they are written.
class ControlPipe {
public:
    ~ControlPipe() {
        if (fd_ >= 0) close(fd_);
        if (keepOpen_ >= 0) close(keepOpen_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    bool Create(const std::string& path) {
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) != 0) {
            std::fprintf(stderr, "framesim: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        path_ = path;
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // A writer of our own: the pipe never reads as ended between two writers.
        keepOpen_ = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        return fd_ >= 0 && keepOpen_ >= 0;
    }
    int fd() const { return fd_; }
    std::vector<std::string> ReadLines() {
        std::vector<std::string> lines;
        char buf[1024];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) partial_.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = partial_.find('\n')) != std::string::npos) {
            lines.push_back(partial_.substr(0, end));
            partial_.erase(0, end + 1);
        }
        return lines;
    }

private:
    std::string path_;
    int fd_ = -1;
    int keepOpen_ = -1;
    std::string partial_;
};

bool ParseInt(const char* text, long long lo, long long hi, long long& out) {
    std::string s = text;
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, hex ? 16 : 10);
    return errno == 0 && end != text && *end == '\0' && out >= lo && out <= hi;
}

int Usage(const char* message) {
    if (message) std::fprintf(stderr, "framesim: %s\n", message);
    std::fprintf(stderr,
                 "usage: framesim [--pty-link PATH] [--usb-pty-link PATH | --hid-pty-link PATH] [--script FILE]\n"
                 "                [--rate HZ] [--width N] [--height N] [--serial-number N] [--vendor ID] [--buttons a,b,c,d]\n"
                 "                [--auto-calibrate MS] [--wait-start] [--loop N] [--exit-after-script]\n"
                 "                [--log FILE] [--seed N] [--verbose] [--check] [--control FIFO] [--replay FILE]\n");
    return 2;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "framesim: %s needs a value\n", a.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto number = [&](long long lo, long long hi, long long& out) {
            const char* v;
            if (!value(v)) return false;
            if (!ParseInt(v, lo, hi, out)) {
                std::fprintf(stderr, "framesim: %s takes a number %lld..%lld, not '%s'\n", a.c_str(), lo, hi, v);
                return false;
            }
            return true;
        };
        const char* v = nullptr;
        long long n = 0;
        if (a == "--pty-link") {
            if (!value(v)) return false;
            o.ptyLink = v;
        } else if (a == "--usb-pty-link") {
            if (!value(v)) return false;
            o.usbPtyLink = v;
        } else if (a == "--hid-pty-link") {
            if (!value(v)) return false;
            o.hidPtyLink = v;
        } else if (a == "--script") {
            if (!value(v)) return false;
            o.script = v;
        } else if (a == "--replay") {
            if (!value(v)) return false;
            o.replay = v;
        } else if (a == "--log") {
            if (!value(v)) return false;
            o.log = v;
        } else if (a == "--control") {
            if (!value(v)) return false;
            o.control = v;
        } else if (a == "--rate") {
            if (!number(1, 1000, n)) return false;
            o.rate = static_cast<int>(n);
        } else if (a == "--width") {
            if (!number(0, 65535, n)) return false;
            o.frame.width = static_cast<uint16_t>(n);
        } else if (a == "--height") {
            if (!number(0, 65535, n)) return false;
            o.frame.height = static_cast<uint16_t>(n);
        } else if (a == "--serial-number") {
            if (!number(INT32_MIN, UINT32_MAX, n)) return false;
            o.frame.serialNumber = static_cast<int32_t>(static_cast<uint32_t>(n));
        } else if (a == "--vendor") {
            if (!number(0, 65535, n)) return false;
            o.frame.vendorId = static_cast<uint16_t>(n);
        } else if (a == "--auto-calibrate") {
            if (!number(0, 600000, n)) return false;
            o.frame.autoCalibrateMs = static_cast<int>(n);
        } else if (a == "--loop") {
            if (!number(0, 1000000000, n)) return false;
            o.loops = static_cast<long>(n);
        } else if (a == "--seed") {
            if (!number(0, UINT32_MAX, n)) return false;
            o.seed = static_cast<uint32_t>(n);
        } else if (a == "--buttons") {
            if (!value(v)) return false;
            std::stringstream in(v);
            std::string part;
            size_t k = 0;
            while (std::getline(in, part, ',')) {
                if (k >= 4 || !ParseInt(part.c_str(), 0, 255, n)) {
                    std::fprintf(stderr, "framesim: --buttons takes four values 0..255 like 1,0,0,0\n");
                    return false;
                }
                o.frame.buttons[k++] = static_cast<uint8_t>(n);
            }
            if (k != 4) {
                std::fprintf(stderr, "framesim: --buttons takes four values 0..255 like 1,0,0,0\n");
                return false;
            }
        } else if (a == "--wait-start") {
            o.waitStart = true;
        } else if (a == "--exit-after-script") {
            o.exitAfterScript = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--help" || a == "-h") {
            Usage(nullptr);
            std::exit(0);
        } else {
            std::fprintf(stderr, "framesim: unknown option '%s'\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Plays the steps against the links, one step when its time has come.
class Player {
public:
    Player(std::vector<Step> steps, const Options& o, std::vector<PtyLink*> links)
        : steps_(std::move(steps)), loops_(o.loops), links_(std::move(links)) {
        if (o.waitStart) {
            Step s;
            s.kind = Step::Kind::ExpectStart;
            steps_.insert(steps_.begin(), s);
            loopStart_ = 1;  // the first pass only
        }
        done_ = steps_.empty();
    }

    bool done() const { return done_; }

    // Runs every step due by now; returns when the next one is due (ns), or -1 when waiting.
    int64_t Run(int64_t now) {
        if (done_) return -1;
        if (!started_) {
            started_ = true;
            next_ = now;
        }
        if (now - next_ > kMaxLagNs) next_ = now;
        while (!done_ && now >= next_) {
            if (index_ >= steps_.size()) {
                ++pass_;
                if (loops_ != 0 && pass_ >= loops_) {
                    done_ = true;
                    break;
                }
                index_ = loopStart_;
                if (index_ >= steps_.size()) {
                    done_ = true;
                    break;
                }
            }
            const Step& s = steps_[index_];
            if (s.kind == Step::Kind::ExpectStart) {
                int starts = Starts();
                if (starts <= startsConsumed_) return -1;
                startsConsumed_ = starts;
                next_ = now;
            } else {
                Play(s);
                next_ += s.delayUs * 1000;
            }
            ++index_;
        }
        return done_ ? -1 : next_;
    }

private:
    int Starts() const {
        int n = 0;
        for (auto* l : links_) n += l->responder().StartsSeen();
        return n;
    }

    void Play(const Step& s) {
        if (s.kind == Step::Kind::Pause) return;
        for (auto* l : links_) {
            if (s.setsButtons) l->responder().SetButtons(s.buttons);
            bool usb = l != links_.front();
            if (usb && s.kind != Step::Kind::Event) continue;
            if (!usb && s.usbOnly) continue;
            bool allowed = s.whileStopped ? (!usb || l->responder().Identified()) : l->responder().Reporting();
            if (allowed)
                l->Send(s.bytes, "");
            else
                l->Skip(s.bytes);
        }
    }

    std::vector<Step> steps_;
    long loops_;
    std::vector<PtyLink*> links_;  // serial first
    size_t index_ = 0;
    size_t loopStart_ = 0;
    long pass_ = 0;
    bool started_ = false;
    bool done_ = false;
    int64_t next_ = 0;
    int startsConsumed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) return Usage(nullptr);

    std::vector<Step> steps;
    if (!o.script.empty()) {
        std::ifstream in(o.script);
        if (!in) {
            std::fprintf(stderr, "framesim: cannot read %s\n", o.script.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = velmora::framesim::ParseScript(text.str(), {o.rate, o.seed});
        for (auto& e : parsed.errors) std::fprintf(stderr, "framesim: %s: %s\n", o.script.c_str(), e.c_str());
        if (!parsed.ok()) return 2;
        steps = std::move(parsed.steps);
        if (o.check) {
            std::printf("framesim: %s: %zu steps, %lld ms\n", o.script.c_str(), steps.size(),
                        static_cast<long long>(velmora::framesim::ScriptDurationUs(steps) / 1000));
            return 0;
        }
    } else if (o.check && o.replay.empty()) {
        return Usage("--check needs --script or --replay");
    }
    velmora::framesim::ReplayPlan replay;
    if (!o.replay.empty()) {
        if (!o.script.empty()) return Usage("--replay and --script exclude each other");
        std::ifstream in(o.replay, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "framesim: cannot read %s\n", o.replay.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        const velmora::RecordingParse parsed = velmora::ParseRecording(text.str());
        if (!parsed.ok) {
            std::fprintf(stderr, "framesim: %s: %s\n", o.replay.c_str(), parsed.Error().c_str());
            return 2;
        }
        replay = velmora::framesim::PlanReplay(parsed.recording, o.frame);
        if (o.check) {
            std::printf("framesim: %s: %s recording, %zu replies, %zu reports, %lld ms\n", o.replay.c_str(),
                        replay.usb ? "USB" : "serial", replay.replies.size(),
                        replay.steps.empty() ? size_t{0} : replay.steps.size() - 1,
                        static_cast<long long>(velmora::framesim::ScriptDurationUs(replay.steps) / 1000));
            return 0;
        }
        if (replay.usb && o.usbPtyLink.empty() && o.hidPtyLink.empty())
            return Usage("a USB recording plays on --usb-pty-link or --hid-pty-link");
        o.frame = replay.frame;
        o.waitStart = true;  // the reports follow the server's start command
        steps = std::move(replay.steps);
    }

    Log log;
    if (!o.log.empty() && !log.Open(o.log)) {
        std::fprintf(stderr, "framesim: cannot write %s\n", o.log.c_str());
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    PtyLink serial("serial", LinkMode::Serial, o.frame, log, o.verbose);
    if (!serial.Create(o.ptyLink)) return 1;
    std::unique_ptr<PtyLink> usb;
    if (!o.usbPtyLink.empty() && !o.hidPtyLink.empty()) return Usage("--usb-pty-link and --hid-pty-link exclude each other");
    if (!o.usbPtyLink.empty() || !o.hidPtyLink.empty()) {
        const bool hid = !o.hidPtyLink.empty();
        usb = std::make_unique<PtyLink>(hid ? "hid" : "usb", hid ? LinkMode::Hid : LinkMode::Usb, o.frame, log, o.verbose);
        if (!usb->Create(hid ? o.hidPtyLink : o.usbPtyLink)) return 1;
    }
    std::vector<PtyLink*> links{&serial};
    if (usb) links.push_back(usb.get());
    if (!o.replay.empty()) (replay.usb ? usb->responder() : serial.responder()).SetRecordedReplies(replay.replies);

    std::unique_ptr<ControlPipe> control;
    if (!o.control.empty()) {
        control = std::make_unique<ControlPipe>();
        if (!control->Create(o.control)) return 1;
    }
    // Script lines from the control pipe play at once, each batch on its own.
    Options controlOptions = o;
    controlOptions.waitStart = false;
    controlOptions.loops = 1;
    std::vector<std::unique_ptr<Player>> controlPlayers;
    auto onControlLine = [&](const std::string& line) {
        if (line == "confirm") {
            for (auto* l : links) l->ConfirmPoint();
        } else if (line == "silent on" || line == "silent off") {
            for (auto* l : links) l->SetSilent(line == "silent on");
        } else {
            auto parsed = velmora::framesim::ParseScript(line, {o.rate, o.seed});
            for (auto& e : parsed.errors) std::fprintf(stderr, "framesim: control: %s\n", e.c_str());
            if (parsed.ok() && !parsed.steps.empty())
                controlPlayers.push_back(std::make_unique<Player>(std::move(parsed.steps), controlOptions, links));
        }
    };

    if (usb) std::printf("framesim: usb %s\n", usb->slave().c_str());
    std::printf("framesim: ready %s\n", serial.slave().c_str());
    std::fflush(stdout);

    Player player(std::move(steps), o, links);
    while (!gStop) {
        int64_t now = NowNs();
        for (auto* l : links) l->CheckPeer();
        for (auto* l : links) l->SendDue(now);
        int64_t next = player.Run(now);
        if (player.done() && o.exitAfterScript) break;
        for (auto& c : controlPlayers) {
            int64_t n = c->Run(now);
            if (n >= 0 && (next < 0 || n < next)) next = n;
        }
        controlPlayers.erase(std::remove_if(controlPlayers.begin(), controlPlayers.end(),
                                            [](const std::unique_ptr<Player>& c) { return c->done(); }),
                             controlPlayers.end());

        int64_t wake = now + kIdlePollNs;
        if (next >= 0 && next < wake) wake = next;
        pollfd fds[3];
        bool anyClosed = false;
        for (size_t i = 0; i < links.size(); ++i) {
            int64_t due = links[i]->responder().NextDueMs();
            if (due >= 0 && due * 1'000'000 < wake) wake = due * 1'000'000;
            short ev = links[i]->PollEvents();
            // A closed port polls as hung up at once; leave it out and look again soon.
            fds[i] = pollfd{ev ? links[i]->fd() : -1, ev, 0};
            if (!links[i]->peerOpen()) anyClosed = true;
        }
        if (anyClosed && wake > now + kPeerRecheckNs) wake = now + kPeerRecheckNs;
        size_t nfds = links.size();
        if (control) fds[nfds++] = pollfd{control->fd(), POLLIN, 0};
        int64_t wait = wake - NowNs();
        if (wait < 0) wait = 0;
        timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        int r = ppoll(fds, nfds, &ts, nullptr);
        if (r <= 0) continue;
        int64_t t = NowNs();
        for (size_t i = 0; i < links.size(); ++i)
            if (fds[i].fd >= 0 && fds[i].revents) links[i]->OnReady(fds[i].revents, t);
        if (control && fds[links.size()].revents)
            for (const std::string& line : control->ReadLines()) onControlLine(line);
    }

    if (!gStop) {
        int64_t deadline = NowNs() + kDrainTimeoutNs;
        for (auto* l : links) l->Drain(deadline);
    }
    return 0;
}

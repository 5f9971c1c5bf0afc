// startup_bench: how long after exec a program's top-level windows are mapped on the X display.
//
//   startup_bench RUNS -- CLIENT_TITLES... : CLIENT [ARGS...] -- BASELINE_TITLE : BASELINE [ARGS...]
//
// Runs the client and the baseline program RUNS times each, interleaved (the order alternates from
// run to run), after two warm-up runs of each that are not counted. For every run it waits for the
// MapNotify of a top-level window with each given title, in order, takes the time from just before
// the fork to the arrival of that event, then ends the program with SIGTERM and waits for it. The
// X events are read as they arrive (poll on the display's connection), so the resolution is the
// X server's round trip, which is measured too and printed. Prints every run and then the median,
// the range and the ratios to the baseline. Uses the display in DISPLAY; plain Xlib, no Qt, so that
// the watcher itself stays small beside the programs it measures.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

struct Program {
    std::vector<std::string> titles;
    std::vector<std::string> command;
};

struct Watcher {
    Display *display = nullptr;
    Window root = 0;
    Atom netWmName = 0;
    Atom utf8String = 0;

    std::string title(Window window) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        std::string text;
        if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8String, &type, &format, &count, &after,
                               &data)
                == Success
            && data) {
            text.assign(reinterpret_cast<const char *>(data), count);
            XFree(data);
            return text;
        }
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            text = name;
            XFree(name);
        }
        return text;
    }

    // Waits up to timeoutMs for the next MapNotify of a child of the root window; returns the
    // window (0 on timeout) and the time at which its event was read.
    Window nextMap(double deadline, double *when) const
    {
        for (;;) {
            while (XPending(display)) {
                const double arrived = nowMs();
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapNotify && event.xmap.event == root) {
                    *when = arrived;
                    return event.xmap.window;
                }
            }
            const double left = deadline - nowMs();
            if (left <= 0) {
                return 0;
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, int(left) + 1);
        }
    }
};

// The X server's round trip as the watcher sees it: a window of its own mapped, to its MapNotify.
std::vector<double> ownResolution(const Watcher &watcher, int rounds)
{
    std::vector<double> samples;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window probe = XCreateWindow(watcher.display, watcher.root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &attributes);
    for (int i = 0; i < rounds; ++i) {
        const double start = nowMs();
        XMapWindow(watcher.display, probe);
        XFlush(watcher.display);
        double when = 0;
        while (watcher.nextMap(start + 5000, &when) != probe) {
        }
        samples.push_back(when - start);
        XUnmapWindow(watcher.display, probe);
        XSync(watcher.display, False);
    }
    XDestroyWindow(watcher.display, probe);
    XSync(watcher.display, False);
    return samples;
}

void endProgram(pid_t pid)
{
    kill(pid, SIGTERM);
    const double deadline = nowMs() + 15000;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (nowMs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        usleep(5000);
    }
}

// One run: the times from before the fork to the mapping of each title; empty on failure.
std::vector<double> runOnce(const Watcher &watcher, const Program &program)
{
    // Events of earlier runs are of no interest.
    XSync(watcher.display, True);
    std::vector<char *> argv;
    for (const std::string &word : program.command) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);

    const double start = nowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        std::perror("fork");
        return {};
    }

    std::vector<double> times;
    size_t next = 0;
    const double deadline = start + 30000;
    while (next < program.titles.size()) {
        double when = 0;
        const Window window = watcher.nextMap(deadline, &when);
        if (!window) {
            std::fprintf(stderr, "startup_bench: %s: no window \"%s\" within 30 s\n", argv[0],
                         program.titles[next].c_str());
            times.clear();
            break;
        }
        if (watcher.title(window) == program.titles[next]) {
            times.push_back(when - start);
            ++next;
        }
    }
    endProgram(pid);
    return times;
}

struct Summary {
    double median;
    double low;
    double high;
};

Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// "title1 title2 : /path args --" into a Program; advances i past the part it read.
bool parseProgram(int argc, char **argv, int &i, Program &program)
{
    while (i < argc && std::strcmp(argv[i], ":") != 0) {
        program.titles.emplace_back(argv[i++]);
    }
    if (i == argc || program.titles.empty()) {
        return false;
    }
    ++i;
    while (i < argc && std::strcmp(argv[i], "--") != 0) {
        program.command.emplace_back(argv[i++]);
    }
    if (i < argc) {
        ++i;
    }
    return !program.command.empty();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr,
                     "usage: startup_bench RUNS -- TITLES... : CLIENT [ARGS...] -- TITLE : BASELINE [ARGS...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    int i = 3;
    Program client;
    Program baseline;
    if (runs < 1 || !parseProgram(argc, argv, i, client) || !parseProgram(argc, argv, i, baseline)
        || baseline.titles.size() != 1) {
        std::fprintf(stderr, "startup_bench: bad command line\n");
        return 2;
    }

    Watcher watcher;
    watcher.display = XOpenDisplay(nullptr);
    if (!watcher.display) {
        std::fprintf(stderr, "startup_bench: cannot open the display\n");
        return 1;
    }
    watcher.root = DefaultRootWindow(watcher.display);
    watcher.netWmName = XInternAtom(watcher.display, "_NET_WM_NAME", False);
    watcher.utf8String = XInternAtom(watcher.display, "UTF8_STRING", False);
    XSelectInput(watcher.display, watcher.root, SubstructureNotifyMask);
    XSync(watcher.display, False);

    const Summary resolution = summarise(ownResolution(watcher, 50));
    std::printf("watcher resolution (own window mapped -> MapNotify read): median %.3f ms, %.3f-%.3f ms\n",
                resolution.median, resolution.low, resolution.high);

    for (int warmup = 0; warmup < 2; ++warmup) {
        runOnce(watcher, client);
        runOnce(watcher, baseline);
    }

    std::vector<std::vector<double>> clientTimes(client.titles.size());
    std::vector<double> baselineTimes;
    std::vector<std::vector<double>> ratios(client.titles.size());
    std::printf("%-4s", "run");
    for (const std::string &title : client.titles) {
        std::printf("  %14s", ("\"" + title + "\"").c_str());
    }
    std::printf("  %14s  (ms from exec)\n", "baseline");
    for (int run = 0; run < runs; ++run) {
        std::vector<double> c;
        std::vector<double> b;
        if (run % 2 == 0) {
            c = runOnce(watcher, client);
            b = runOnce(watcher, baseline);
        } else {
            b = runOnce(watcher, baseline);
            c = runOnce(watcher, client);
        }
        if (c.size() != client.titles.size() || b.size() != 1) {
            std::printf("%-4d  failed\n", run + 1);
            continue;
        }
        std::printf("%-4d", run + 1);
        for (size_t t = 0; t < c.size(); ++t) {
            std::printf("  %14.1f", c[t]);
            clientTimes[t].push_back(c[t]);
            ratios[t].push_back(c[t] / b[0]);
        }
        std::printf("  %14.1f\n", b[0]);
        baselineTimes.push_back(b[0]);
        std::fflush(stdout);
    }
    if (baselineTimes.empty()) {
        std::fprintf(stderr, "startup_bench: no run succeeded\n");
        return 1;
    }

    const Summary base = summarise(baselineTimes);
    std::printf("\n%zu runs. Median (range), ms from exec:\n", baselineTimes.size());
    std::printf("  baseline window \"%s\": %.1f (%.1f-%.1f)\n", baseline.titles[0].c_str(), base.median, base.low,
                base.high);
    for (size_t t = 0; t < client.titles.size(); ++t) {
        const Summary s = summarise(clientTimes[t]);
        const Summary r = summarise(ratios[t]);
        std::printf("  client window \"%s\": %.1f (%.1f-%.1f); to the baseline: median of the runs' ratios %.2f "
                    "(%.2f-%.2f), ratio of the medians %.2f\n",
                    client.titles[t].c_str(), s.median, s.low, s.high, r.median, r.low, r.high, s.median / base.median);
    }
    XCloseDisplay(watcher.display);
    return 0;
}

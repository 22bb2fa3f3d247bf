// Start-up of a program against its floor, on one X display (DISPLAY). Starts the two in
// turn, pair by pair, and for each run takes the time from the fork that starts the process
// to the first map of its top-level window, as the X server reports it, and the peak resident
// memory (VmHWM) once the process has gone idle after the map, so that work deferred to just
// after the first frame counts too; and, as a figure the machine's load blurs less than the
// wall-clock time, the processor time the process had used at the map. Prints every run, the
// medians and the medians of the pairwise ratios program / floor.
// With --instructions, runs each program once under callgrind instead and prints the
// instructions each ran up to the first map: a figure that the machine's load does not blur.
//
// Usage: startup_bench [--pairs N | --instructions] FLOOR PROGRAM
// Nothing here is a pass or a fail: the figures are for reading, the machines are noisy.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto MapTimeout = 30s;
constexpr auto IdleTimeout = 10s;

// Where the programs' output goes, removed at the end.
std::filesystem::path logFolder;

void removeLogFolder()
{
    std::error_code error;
    if (!logFolder.empty())
        std::filesystem::remove_all(logFolder, error);
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "startup_bench: %s\n", message.c_str());
    removeLogFolder();
    std::exit(1);
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct FreeDeleter
{
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The driver's own connection, subscribed to the maps of every top-level window.
class Display
{
public:
    Display()
    {
        // A busy server may refuse a connection for a moment.
        for (int attempt = 0; attempt < 10; ++attempt) {
            connection = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(connection))
                break;
            xcb_disconnect(connection);
            connection = nullptr;
            std::this_thread::sleep_for(200ms);
        }
        if (!connection)
            fail("cannot open the display; is DISPLAY set?");
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            connection,
            xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask)));
        if (error)
            fail("cannot watch the root window");
        const char name[] = "_NET_WM_PID";
        XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr));
        if (!atom)
            fail("cannot intern _NET_WM_PID");
        pidAtom = atom->atom;
    }
    ~Display() { xcb_disconnect(connection); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Drops what earlier runs left queued.
    void discardEvents()
    {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)})
            ;
    }

    // The time the first top-level window of process `pid` was mapped, or nothing when the
    // process ends or `deadline` passes first. The process is left stopped (SIGSTOP) at the
    // map, before it can go on to draw, for the caller to look at it and continue it.
    template <typename StillRunning>
    std::optional<Clock::time_point> waitForMap(pid_t pid, Clock::time_point deadline,
                                                StillRunning stillRunning)
    {
        for (;;) {
            while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
                const Clock::time_point seen = Clock::now();
                if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
                    continue;
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event.get());
                if (map->event != root || map->override_redirect)
                    continue;
                kill(pid, SIGSTOP);
                if (windowPid(map->window) == pid)
                    return seen;
                kill(pid, SIGCONT);
            }
            if (xcb_connection_has_error(connection))
                fail("lost the display");
            const Clock::time_point now = Clock::now();
            if (now >= deadline || !stillRunning())
                return std::nullopt;
            pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
            poll(&socket, 1, 50);
        }
    }

private:
    long windowPid(xcb_window_t window)
    {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
            return -1;
        return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t pidAtom = 0;
};

// One line of /proc/PID/status or the whole of /proc/PID/stat; empty when the process is gone.
std::string procFile(pid_t pid, const char* name)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

long peakResidentKiB(pid_t pid)
{
    const std::string status = procFile(pid, "status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// User and system time of all the process's threads, in clock ticks.
long cpuTicks(pid_t pid)
{
    const std::string stat = procFile(pid, "stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) // skip state .. cmajflt: utime is field 14
        fields >> field;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return user + system;
}

// Waits until the process has used no processor time for a while: its first frame and what
// it does right after are done.
void waitUntilIdle(pid_t pid)
{
    const Clock::time_point deadline = Clock::now() + IdleTimeout;
    long last = cpuTicks(pid);
    int quietPolls = 0;
    while (quietPolls < 4 && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        const long now = cpuTicks(pid);
        quietPolls = now == last ? quietPolls + 1 : 0;
        last = now;
    }
}

// The nice value both programs run at.
int programNice = 0;

// Where it may (as root), runs both programs above the machine's other work, which otherwise
// scatters the times, and the driver above them, so that it notes a map as soon as the server
// reports it. Returns what it did.
std::string raisePriorities()
{
    errno = 0;
    const int original = getpriority(PRIO_PROCESS, 0);
    programNice = errno == 0 ? original : 0;
    if (setpriority(PRIO_PROCESS, 0, programNice - 15) != 0)
        return "the driver and the programs run at nice " + std::to_string(programNice);
    programNice -= 10;
    return "the programs run at nice " + std::to_string(programNice) + ", the driver at " +
           std::to_string(programNice - 5);
}

// Processor time that the process's threads have used so far, in milliseconds.
double cpuMilliseconds(pid_t pid)
{
    long long nanoseconds = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long onCpu = 0;
        if (schedstat >> onCpu)
            nanoseconds += onCpu;
    }
    return double(nanoseconds) / 1e6;
}

struct Measurement
{
    double mapMs = 0;
    double cpuMs = 0;
    long peakKiB = 0;
};

class Child
{
public:
    // Runs `command`, searched in PATH, with its output going to the file `logPath`.
    Child(const std::vector<std::string>& command, const std::string& logPath)
    {
        pid = fork();
        if (pid < 0)
            fail("fork failed");
        if (pid == 0) {
            setpriority(PRIO_PROCESS, 0, programNice);
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
                close(log);
            }
            std::vector<char*> argv;
            argv.reserve(command.size() + 1);
            for (const std::string& word : command)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            std::perror(argv[0]);
            _exit(127);
        }
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t id() const { return pid; }

    bool running()
    {
        if (reaped)
            return false;
        if (waitpid(pid, &status, WNOHANG) == pid)
            reaped = true;
        return !reaped;
    }

    // Terminates the process (killing it when it does not go) and says how it ended.
    std::string end()
    {
        if (!reaped) {
            kill(pid, SIGTERM);
            kill(pid, SIGCONT); // a stopped process takes the signal only once continued
            for (int i = 0; i < 500 && running(); ++i)
                std::this_thread::sleep_for(20ms);
            if (!reaped) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                reaped = true;
            }
        }
        if (WIFEXITED(status))
            return "exited with code " + std::to_string(WEXITSTATUS(status));
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }

private:
    pid_t pid = -1;
    int status = 0;
    bool reaped = false;
};

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Measurement measure(Display& display, const std::string& program, const std::string& logPath)
{
    display.discardEvents();
    const Clock::time_point start = Clock::now();
    Child child({program}, logPath);
    const std::optional<Clock::time_point> mapped =
        display.waitForMap(child.id(), start + MapTimeout, [&child] { return child.running(); });
    if (!mapped) {
        const std::string how = child.end();
        fail(program + " showed no window (" + how + "); its output:\n" + fileText(logPath));
    }
    const double cpuMs = cpuMilliseconds(child.id());
    kill(child.id(), SIGCONT);
    waitUntilIdle(child.id());
    const long peak = peakResidentKiB(child.id());
    if (peak < 0 || !child.running()) {
        const std::string how = child.end();
        fail(program + " ended before its memory was read (" + how + "); its output:\n" +
             fileText(logPath));
    }
    child.end();
    return {milliseconds(*mapped - start), cpuMs, peak};
}

// Instructions the process ran from its start to the first map of its window, counted by
// callgrind, which the end of the process makes print them.
long long instructionsToMap(Display& display, const std::string& program,
                            const std::string& logPath)
{
    display.discardEvents();
    Child child({"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program},
                logPath);
    const std::optional<Clock::time_point> mapped = display.waitForMap(
        child.id(), Clock::now() + 10 * MapTimeout, [&child] { return child.running(); });
    const std::string how = child.end();
    const std::string log = fileText(logPath);
    const std::size_t at = log.rfind("Collected :");
    if (!mapped || at == std::string::npos)
        fail(program + " under callgrind showed no window (" + how + "); its output:\n" + log);
    return std::strtoll(log.c_str() + at + 11, nullptr, 10);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string absolute(const char* path)
{
    char* resolved = realpath(path, nullptr);
    if (!resolved || access(resolved, X_OK) != 0)
        fail(std::string(path) + " is not an executable");
    std::string result(resolved);
    std::free(resolved);
    return result;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: startup_bench [--pairs N | --instructions] FLOOR PROGRAM\n");
    std::exit(2);
}

} // namespace

int main(int argc, char* argv[])
{
    int pairs = 9;
    bool instructions = false;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--instructions") == 0)
            instructions = true;
        else if (argv[i][0] == '-')
            usage();
        else
            paths.push_back(argv[i]);
    }
    if (paths.size() != 2 || pairs < 1)
        usage();
    const std::string floor = absolute(paths[0]);
    const std::string program = absolute(paths[1]);

    const std::string priorities = raisePriorities();
    Display display;
    char logDir[] = "/tmp/startup_bench.XXXXXX";
    if (!mkdtemp(logDir))
        fail("cannot make a folder for the programs' output");
    logFolder = logDir;
    const std::string floorLog = logFolder / "floor.log";
    const std::string programLog = logFolder / "program.log";
    std::printf("floor:   %s\nprogram: %s\n", floor.c_str(), program.c_str());
    if (instructions) {
        const long long base = instructionsToMap(display, floor, floorLog);
        const long long real = instructionsToMap(display, program, programLog);
        std::printf("instructions from start to the first map (callgrind): floor %lld, program "
                    "%lld, ratio %.3f\n",
                    base, real, double(real) / double(base));
        removeLogFolder();
        return 0;
    }
    std::printf("measured pairs: %d, after one warm-up pair; the floor starts first in each\n%s\n",
                pairs, priorities.c_str());
    std::printf("map ms: wall-clock time from fork to the first map of the window; cpu ms: "
                "processor time used by then;\nKiB: peak resident memory (VmHWM) once idle after "
                "the map\n\n");
    std::printf("%-7s %9s %9s %9s   %9s %9s %9s   %9s %9s %9s\n", "", "floor", "", "", "program",
                "", "", "ratio", "", "");
    std::printf("%-7s %9s %9s %9s   %9s %9s %9s   %9s %9s %9s\n", "pair", "map ms", "cpu ms", "KiB",
                "map ms", "cpu ms", "KiB", "map ms", "cpu ms", "KiB");

    // Columns: floor map, cpu, KiB; program map, cpu, KiB; the three ratios.
    std::vector<std::vector<double>> columns(9);
    const auto printRow = [](const char* label, const std::vector<double>& row) {
        std::printf("%-7s %9.1f %9.1f %9.0f   %9.1f %9.1f %9.0f   %9.3f %9.3f %9.3f\n", label,
                    row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8]);
        std::fflush(stdout);
    };
    for (int pair = 0; pair <= pairs; ++pair) {
        const Measurement base = measure(display, floor, floorLog);
        const Measurement real = measure(display, program, programLog);
        const std::vector<double> row = {base.mapMs,
                                         base.cpuMs,
                                         double(base.peakKiB),
                                         real.mapMs,
                                         real.cpuMs,
                                         double(real.peakKiB),
                                         real.mapMs / base.mapMs,
                                         real.cpuMs / base.cpuMs,
                                         double(real.peakKiB) / double(base.peakKiB)};
        printRow(pair == 0 ? "warm-up" : std::to_string(pair).c_str(), row);
        if (pair == 0)
            continue;
        for (std::size_t i = 0; i < row.size(); ++i)
            columns[i].push_back(row[i]);
    }
    std::vector<double> medians;
    medians.reserve(columns.size());
    for (const std::vector<double>& column : columns)
        medians.push_back(median(column));
    printRow("median", medians);
    std::printf("\nmedian of the pairwise ratios program / floor: time to first map %.3f "
                "(processor time %.3f), peak memory %.3f\n",
                medians[6], medians[7], medians[8]);
    removeLogFolder();
    return 0;
}

/*
 * Finds processes through /proc. killDescendants() first maps parents to their children, then
 * walks that map down from this process and kills what it found; processHasEnded() looks at one
 * process's state letter.
 */
#include "descendants.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

// The parent of a process, from /proc/PID/stat: "PID (NAME) STATE PPID ...", where the name
// may hold spaces and parentheses itself.
pid_t parentOf(const char* pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    FILE* file = std::fopen(path, "r");
    if (!file)
        return 0;
    char line[1024];
    const size_t size = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[size] = '\0';
    // The last ")" ends the name even if the name holds one: "12 (a) b) S 7" gives parent 7.
    const char* nameEnd = std::strrchr(line, ')');
    int parent = 0;
    if (!nameEnd || std::sscanf(nameEnd + 1, " %*c %d", &parent) != 1)
        return 0;
    return parent;
}

} // namespace

void killDescendants()
{
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            // Entries that are not processes, such as "self", give 0 and are skipped.
            const pid_t pid = std::atoi(entry->d_name);
            if (pid > 0)
                children.emplace(parentOf(entry->d_name), pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> found{getpid()};
    // found grows while it is walked, so it is indexed: push_back() may move its elements. The
    // parent 0 of an unreadable stat is never looked up.
    for (size_t i = 0; i < found.size(); ++i) {
        const auto [first, last] = children.equal_range(found[i]);
        for (auto child = first; child != last; ++child)
            found.push_back(child->second);
    }
    // Starts at 1, as found[0] is this process itself.
    for (size_t i = 1; i < found.size(); ++i)
        kill(found[i], SIGKILL);
}

bool processHasEnded(long long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", pid);
    FILE* file = std::fopen(path, "r");
    // A process already reaped has no entry left.
    if (!file)
        return true;
    char line[1024];
    const size_t size = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[size] = '\0';
    const char* nameEnd = std::strrchr(line, ')');
    return nameEnd && std::strncmp(nameEnd, ") Z ", 4) == 0;
}

#include "descendants.h"

#include <map>
#include <vector>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

void killDescendants()
{
    std::multimap<DWORD, DWORD> children;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        // The console's host is a child of the process whose console it keeps, not a program
        // the test started: killed, it takes this process with it, with exit code 0.
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            if (_wcsicmp(entry.szExeFile, L"conhost.exe") != 0)
                children.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
        }
        CloseHandle(snapshot);
    }
    std::vector<DWORD> found{GetCurrentProcessId()};
    for (size_t i = 0; i < found.size(); ++i) {
        const auto [first, last] = children.equal_range(found[i]);
        for (auto child = first; child != last; ++child)
            found.push_back(child->second);
    }
    for (size_t i = 1; i < found.size(); ++i) {
        if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, found[i])) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
}

bool processHasEnded(long long pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return true;
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

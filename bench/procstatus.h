#pragma once

// The process's own memory figures, as the kernel keeps them in /proc/self.

#include <QByteArray>
#include <QFile>
#include <QString>

// A line of /proc/self/status in KiB (VmRSS, VmHWM...), or -1.
inline long statusKib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (QByteArray line; !(line = status.readLine()).isEmpty();) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Sets VmHWM back to the present VmRSS, so that the next reading is the peak of what follows.
inline bool resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

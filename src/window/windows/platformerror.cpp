/*
 * Boils Qt's messages about a failed platform start down to one line, then puts that line on
 * stderr and in a native message box, which needs no working Qt platform.
 */
#include "platformerrorside.h"

#include <QRegularExpression>
#include <cstdio>
#include <windows.h>

namespace {

// The plugin named in Qt's "Could not find the Qt platform plugin "NAME" in ...".
QString missingPlugin(const QStringList& messages)
{
    static const QRegularExpression pattern(
        QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""));
    for (const QString& message : messages) {
        const QRegularExpressionMatch match = pattern.match(message);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

} // namespace

QString platformFailureLine(const QString& fatalMessage, const QStringList& earlierMessages)
{
    // The fatal message is searched last, so a plugin named in an earlier message wins; "windows"
    // gives platforms\qwindows.dll.
    const QString plugin = missingPlugin(earlierMessages + QStringList{fatalMessage});
    if (!plugin.isEmpty())
        return QStringLiteral("the Qt platform plugin \"%1\" is missing beside the program "
                              "(platforms\\q%1.dll); install vavodado again")
            .arg(plugin);
    // With no plugin named, only the fatal message's first line is kept.
    return fatalMessage.section(QLatin1Char('\n'), 0, 0).trimmed();
}

void showPlatformFailure(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    // Flushed first, because MessageBoxW blocks until the user closes the box.
    std::fflush(stderr);
    const QString text = QString::fromUtf8(line).trimmed();
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()), L"vavodado",
                MB_OK | MB_ICONERROR);
}

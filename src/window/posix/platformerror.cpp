/*
 * Turns Qt's messages about a failed platform plugin into one line that names the cause and, where
 * it can be derived, the Debian package to install. The messages are sorted into three cases: a
 * plugin not found, a plugin found but refused by the dynamic loader, and a display that could not
 * be opened, which also serves as the fallback. For the second case the plugin's file is looked up
 * and loaded again, because the loader's own reason is taken from that attempt.
 */
#include "platformerrorside.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QRegularExpression>
#include <cstdio>

namespace {

QString firstLine(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// The plugin named in Qt's "Could not find the Qt platform plugin "NAME" in ..." or
// "Could not load the Qt platform plugin "NAME" in ... even though it was found."
QString pluginNamedIn(const QStringList& messages, const QString& phrase)
{
    // The first message that matches decides. Empty quotes match too, and the empty name then
    // counts as no plugin named.
    const QRegularExpression pattern(QRegularExpression::escape(phrase) +
                                     QStringLiteral(" the Qt platform plugin \"([^\"]*)\""));
    for (const QString& message : messages) {
        const QRegularExpressionMatch match = pattern.match(message);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

// The Debian package that carries a platform plugin of Qt 6.
QString debianPackageOfPlugin(const QString& plugin)
{
    // A prefix test, so that names such as "wayland-egl" are covered as well.
    if (plugin.startsWith(QLatin1String("wayland")))
        return QStringLiteral("qt6-wayland");
    static const QStringList base = {"xcb",   "offscreen", "minimal", "minimalegl",
                                     "eglfs", "linuxfb",   "vnc",     "vkkhrdisplay"};
    return base.contains(plugin) ? QStringLiteral("libqt6gui6") : QString();
}

QString availablePlugins(const QString& fatalMessage)
{
    // The lazy group leaves a closing full stop out: "are: minimal, xcb." gives "minimal, xcb".
    // The line end added below lets the pattern match where the list ends the message; without a
    // match the result is empty.
    static const QRegularExpression pattern(
        QStringLiteral("Available platform plugins are: ([^\n]*?)\\.?\n"));
    return pattern.match(fatalMessage + QLatin1Char('\n')).captured(1);
}

// What the platform plugin said about the display, if anything.
QString displayMessage(const QStringList& earlierMessages)
{
    for (const QString& message : earlierMessages) {
        if (message.contains(QLatin1String("display"), Qt::CaseInsensitive))
            return message;
    }
    return {};
}

QString displayFailureLine(const QString& fatalMessage, const QStringList& earlierMessages)
{
    const QString aboutDisplay = displayMessage(earlierMessages);
    QString reason = firstLine(aboutDisplay.isEmpty() ? fatalMessage : aboutDisplay);
    // An empty variable counts like an unset one, and the hint is left out as soon as either
    // variable has a value.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        reason += QLatin1String(" (DISPLAY is not set)");
    return QStringLiteral("cannot open a display: ") + reason;
}

QStringList platformPluginFolders()
{
    QStringList folders;
    const QString fromEnvironment = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!fromEnvironment.isEmpty())
        folders << fromEnvironment;
    // Library paths hold platform plugins in a subfolder, while the folder from the environment is
    // searched as it stands and comes first.
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    return folders;
}

// Why the dynamic loader refuses the plugin, e.g. "libxcb-icccm.so.4: cannot open shared
// object file: No such file or directory"; empty when no file of the plugin is found.
QString loaderErrorOfPlugin(const QString& plugin)
{
    for (const QString& folder : platformPluginFolders()) {
        const QFileInfoList files =
            QDir(folder).entryInfoList({QStringLiteral("*.so")}, QDir::Files);
        for (const QFileInfo& file : files) {
            // Reading the metadata does not run the plugin's code, so files with other keys are
            // passed over without being loaded.
            QPluginLoader loader(file.absoluteFilePath());
            const QJsonArray keys = loader.metaData()
                                        .value(QLatin1String("MetaData"))
                                        .toObject()
                                        .value(QLatin1String("Keys"))
                                        .toArray();
            if (!keys.contains(plugin))
                continue;
            QLibrary library(file.absoluteFilePath());
            // A file that loads has no error to report; a copy in a later folder may still have
            // one.
            if (library.load())
                continue;
            // "Cannot load library PATH: (WHY)"
            static const QRegularExpression why(QStringLiteral("\\(([^()]*)\\)\\s*$"));
            // Takes the last bracketed part at the end of the text; an error of another form is
            // returned whole.
            const QRegularExpressionMatch match = why.match(library.errorString());
            return match.hasMatch() ? match.captured(1) : library.errorString();
        }
    }
    return {};
}

// The library a loader error names first, without its folder: "libxcb-icccm.so.4".
QString libraryNamedIn(const QString& loaderError)
{
    // A loader error starts with the file it concerns, up to the first colon.
    return QFileInfo(loaderError.section(QLatin1Char(':'), 0, 0).trimmed()).fileName();
}

QString withPackage(const QString& line, const QString& package)
{
    if (package.isEmpty())
        return line;
    return line + QStringLiteral("; install the Debian package ") + package;
}

QString missingPluginLine(const QString& plugin, const QString& fatalMessage)
{
    const QString line =
        QStringLiteral("the Qt platform plugin \"%1\" is not installed").arg(plugin);
    const QString package = debianPackageOfPlugin(plugin);
    if (!package.isEmpty())
        return withPackage(line, package);
    // Reached only for a plugin without a known package; the user then sees which plugins could be
    // chosen instead.
    const QString available = availablePlugins(fatalMessage);
    return available.isEmpty() ? line : line + QStringLiteral(" (installed: %1)").arg(available);
}

QString unloadablePluginLine(const QString& plugin, const QString& loaderError)
{
    // Both values go in with one arg() call, so a "%2" inside the plugin's name would not be taken
    // for a placeholder.
    const QString line = QStringLiteral("the Qt platform plugin \"%1\" cannot be loaded: %2")
                             .arg(plugin, loaderError);
    QString package = debianPackageOfLibrary(libraryNamedIn(loaderError));
    // The missing library's package is the closer remedy; the plugin's own stands in when the
    // error names no versioned library.
    if (package.isEmpty())
        package = debianPackageOfPlugin(plugin);
    return withPackage(line, package);
}

} // namespace

QString debianPackageOfLibrary(const QString& soname)
{
    // The name has at least "lib" in it, which back() below relies on. "libGL.so.1" gives
    // "libgl1": package names are lower case, and a hyphen goes in only where the name's last
    // digit would run into the version.
    static const QRegularExpression pattern(
        QStringLiteral("^(lib[A-Za-z0-9_+.-]*?)\\.so\\.([0-9.]+)$"));
    const QRegularExpressionMatch match = pattern.match(soname);
    if (!match.hasMatch())
        return {};
    const QString name = match.captured(1).toLower();
    const QString version = match.captured(2);
    const bool endsInDigit = name.back().isDigit();
    return name + (endsInDigit ? QStringLiteral("-") : QString()) + version;
}

QString platformFailureLine(const QString& fatalMessage, const QStringList& earlierMessages)
{
    // Earlier warnings come first, so a plugin they name wins over one in the fatal message.
    const QStringList all = earlierMessages + QStringList{fatalMessage};
    const QString missing = pluginNamedIn(all, QStringLiteral("Could not find"));
    if (!missing.isEmpty())
        return missingPluginLine(missing, fatalMessage);
    const QString found = pluginNamedIn(all, QStringLiteral("Could not load"));
    // Qt also says "Could not load" when the plugin itself loaded but found no display, so a
    // warning about the display rules out the search for a loader error. If that search finds
    // nothing, the display line below is used after all.
    if (!found.isEmpty() && displayMessage(earlierMessages).isEmpty()) {
        const QString loaderError = loaderErrorOfPlugin(found);
        if (!loaderError.isEmpty())
            return unloadablePluginLine(found, loaderError);
    }
    return displayFailureLine(fatalMessage, earlierMessages);
}

void showPlatformFailure(const QByteArray& line)
{
    // Written as plain bytes, not as a format, so a percent sign in a name or path comes out
    // unchanged.
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

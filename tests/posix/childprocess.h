#pragma once

// Other programs and other users, played by child processes of the test.

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// nobody and nogroup on Debian; the ids need no entry in the user database.
inline constexpr uid_t UnprivilegedUser = 65534;
inline constexpr gid_t UnprivilegedGroup = 65534;
inline constexpr uid_t SameUser = uid_t(-1);

inline bool isRoot()
{
    return ::geteuid() == 0;
}

// Runs work() in a forked child, as the unprivileged user when asUser says so (every
// privilege dropped first), and gives the text work() returned. A child that could not drop
// its privileges or did not end normally says so instead.
template <typename Work> QString inChild(Work work, uid_t asUser = SameUser)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("<no pipe>");
    const pid_t child = ::fork();
    if (child < 0)
        return QStringLiteral("<no fork>");
    if (child == 0) {
        ::close(channel[0]);
        QByteArray said;
        if (asUser != SameUser && (::setgroups(0, nullptr) != 0 ||
                                   ::setgid(UnprivilegedGroup) != 0 || ::setuid(asUser) != 0))
            said = "<could not become the unprivileged user>";
        else
            said = work().toUtf8();
        const bool sent =
            ::write(channel[1], said.constData(), std::size_t(said.size())) == ssize_t(said.size());
        _exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray said;
    char piece[256];
    for (ssize_t count; (count = ::read(channel[0], piece, sizeof piece)) > 0;)
        said.append(piece, count);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("<child ended with wait status %1>").arg(status);
    return QString::fromUtf8(said);
}

// The environment for a process run under strace: the sanitizers' leak check at exit traces the
// process itself, which strace already does, so it is left out there.
inline QProcessEnvironment tracedEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
    return environment;
}

// A folder every user may enter, holding copies of what a process run as another user opens:
// the program and the sanitizers' suppressions files that the environment names. The build and
// the sources may lie where only their owner may enter (a clone in a home of mode 0700), and
// QTemporaryDir makes its folder 0700.
class CopiesForOthers
{
public:
    explicit CopiesForOthers(const QString& original) : environment(tracedEnvironment())
    {
        if (!folder.isValid() || ::chmod(QFile::encodeName(folder.path()).constData(), 0755) != 0) {
            error = QStringLiteral("no folder for the copies");
            return;
        }
        program = copy(original, QStringLiteral("program"));
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            pointAtCopies(QString::fromLatin1(name));
        if (error.isEmpty() && isRoot())
            requireUnprivilegedMayRun();
    }

    QString error;                   // empty when every copy is there
    QString program;                 // the copy of the program
    QProcessEnvironment environment; // tracedEnvironment(), naming the suppressions' copies

private:
    QString copy(const QString& original, const QString& name)
    {
        const QString path = folder.filePath(name);
        if (!QFile::copy(original, path) || ::chmod(QFile::encodeName(path).constData(), 0755) != 0)
            error = QStringLiteral("could not copy %1 to %2").arg(original, path);
        return path;
    }

    // The options are separated by colons; a suppressions file is named by its path.
    void pointAtCopies(const QString& variable)
    {
        QStringList options = environment.value(variable).split(QLatin1Char(':'));
        for (QString& option : options) {
            if (option.startsWith(QLatin1String("suppressions=")))
                option = "suppressions=" + copy(option.section('=', 1), variable + ".supp");
        }
        if (environment.contains(variable))
            environment.insert(variable, options.join(QLatin1Char(':')));
    }

    void requireUnprivilegedMayRun()
    {
        const QString said = inChild(
            [this] {
                return ::access(QFile::encodeName(program).constData(), X_OK) == 0
                           ? QString()
                           : QString::fromUtf8(std::strerror(errno));
            },
            UnprivilegedUser);
        if (!said.isEmpty())
            error = QStringLiteral("the unprivileged user may not run %1 (%2): the temporary "
                                   "folder must lie where every user may enter")
                        .arg(program, said);
    }

    QTemporaryDir folder;
};

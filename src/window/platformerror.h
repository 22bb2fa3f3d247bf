#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the user reads when Qt cannot start its platform plugin. Each platform's side
// (posix/platformerrorside.h, windows/platformerrorside.h) says what it names and where the
// line goes.

// Turns what Qt says when it gives up into the one line the user reads. fatalMessage is the
// text of Qt's fatal message; earlierMessages are the warnings it gave before. The result has
// no program name and no line end.
QString platformFailureLine(const QString& fatalMessage, const QStringList& earlierMessages);

// Tells the user line, which has the program's name and a line end.
void showPlatformFailure(const QByteArray& line);

#pragma once

#include <QString>
#include <QStringList>

// Turns what Qt says when it cannot start its platform plugin into the one line the user
// reads: either no display could be opened, or a plugin (or a library it needs) is not
// installed, with the Debian package that brings it.
//
// fatalMessage is the text of Qt's fatal message; earlierMessages are the warnings it gave
// before. The result has no program name and no line end.
QString platformFailureLine(const QString& fatalMessage, const QStringList& earlierMessages);

// The Debian package of a shared library, named after its soname as Debian names library
// packages: "libxcb-icccm.so.4" gives "libxcb-icccm4", "libxkbcommon-x11.so.0" gives
// "libxkbcommon-x11-0". Empty when the name is not a versioned soname.
QString debianPackageOfLibrary(const QString& soname);

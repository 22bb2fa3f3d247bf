#pragma once

// A new file or folder under a name no other has: the name given and a random part, tried
// until one is free.

#include "files/system.h"

#include <QString>
#include <functional>

// Calls make with stem and a random part (digits and lower-case letters) until it makes
// something there: up to 100 names, each taken one (Failure::Exists) passed over. Gives the name
// made, or the first other failure make reports, or after the last try its Exists.
os::Result<QString> makeUniquelyNamed(const QString& stem,
                                      const std::function<os::Error(const QString& name)>& make);

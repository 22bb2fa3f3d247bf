#include "files/uniquename.h"

#include <QRandomGenerator>

os::Result<QString> makeUniquelyNamed(const QString& stem,
                                      const std::function<os::Error(const QString& name)>& make)
{
    constexpr int Tries = 100;
    os::Error taken;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        const QString name = stem + QString::number(QRandomGenerator::global()->generate64(), 36);
        const os::Error error = make(name);
        if (!error)
            return {name, {}};
        if (error.failure != os::Failure::Exists)
            return {{}, error};
        taken = error;
    }
    return {{}, taken};
}

#include "application.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>

namespace {

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vavodado-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

int main(int argc, char* argv[])
{
    TApplication Application(argc, argv);
    QApplication::setWindowIcon(applicationIcon());
    TForm1 form;
    return Application.Run(form);
}

// The floor of start-up: the main window's design as the toolkit builds it, with nothing of
// the program's own: no handlers, no validator, no icon. The start-up benchmark compares the
// real program with this one.

#include "ui_unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    Ui::TForm1 design;
    design.setupUi(&window);
    window.setGeometry(343, 137, 770, 541); // client area, as designed
    window.show();
    return QApplication::exec();
}

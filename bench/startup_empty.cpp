// The least a Qt Widgets program does to show a window of the client's size.
#include "shownprobe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(461, 605);
    new ShownProbe(&window);
    window.show();
    return app.exec();
}

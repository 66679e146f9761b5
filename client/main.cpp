// The program's entry: the application object, the start-up, then the window events.
#include "program.h"
#include "znw.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // the main window's close ends the program
    if (!StartUp(QApplication::applicationFilePath())) return 1;
    return QApplication::exec();
}

// The floor of bench/WindowedApplication.cpp's first window: a bare Qt window with the main
// window's role, title and default size, shown at once, until SIGTERM ends the process.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowRole(QStringLiteral("veltrin-main"));
    window.setWindowTitle(QStringLiteral("Veltrin"));
    window.resize(780, 680);
    window.show();
    return QApplication::exec();
}

#include "app/ContentView.h"
#include "catalogue/Store.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Cobaltrow"));
    Store store;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cobaltrow"));
    window.setCentralWidget(new ContentView(&store, &window));
    window.resize(1200, 760);
    window.show();
    QTimer::singleShot(0, &store, [&store] { store.reload(); });
    return app.exec();
}

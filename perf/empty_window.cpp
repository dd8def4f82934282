// The least a Qt Widgets program does to put a window on the screen: start
// the application and show an empty window. The start-up of quorin is set
// against it.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(640, 480);
  window.show();
  return QApplication::exec();
}

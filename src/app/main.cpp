#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("LED控制卡测试工具V1.2 "));
    window.setFixedSize(1058, 573);
    window.show();
    return app.exec();
}

#include "app/Application.h"
#include "app/MainWindow.h"
#include "download/Form2.h"

int main(int argc, char** argv) {
    Application app(argc, argv);
    Application::setApplicationName(QStringLiteral("ledbench"));
    MainWindow form1;
    app.setErrorReport(&form1.notices());
    Form2 form2; // the download's progress window, hidden
    form1.show();
    return app.exec();
}

#include "application.h"
#include "commandline.h"
#include "unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before Qt: --help and --version need neither a display nor a database.
    if (const auto exitCode = commandline::handle(argc, argv, stdout, stderr)) {
        return *exitCode;
    }
    commandline::installDisplayFailureHandler();
    QApplication qtApplication(argc, argv);
    commandline::uninstallDisplayFailureHandler();
    TApplication application;
    return application.execute([](TApplication &app) { app.createForm<TForm1>(Form1); });
}

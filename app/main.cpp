#include "application.h"
#include "commandline.h"
#include "connectionconfig.h"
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
    // Read once here and handed to the window, which hands it to its
    // connection before the connection opens.
    const ConnectionSetting setting = connectionconfig::load();
    TApplication application;
    return application.execute([&setting](TApplication &app) { app.createForm(Form1, setting); });
}

#include "application.h"
#include "commandline.h"
#include "connectionconfig.h"
#include "ibusinputmethods.h"
#include "unit1.h"

#include <QApplication>

#include <sys/prctl.h>

namespace {

// The window keeps its stored outer size and place in device pixels and
// scales its controls by the screen's density itself (the text height of
// its font). Qt's own high-DPI scaling, which a desktop turns on by setting
// Xft.dpi to 120 or 144 (or through QT_SCALE_FACTOR and
// QT_SCREEN_SCALE_FACTORS), would scale everything a second time. It can
// only be turned off before the application object exists.
void keepQtScalingOff()
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
}

} // namespace

int main(int argc, char *argv[])
{
    // The password passes through several buffers, some of them the
    // driver's: no core file may hold them. This also keeps other
    // processes of the same user from attaching a debugger.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // First of all: a session that ends while the program starts (finding
    // the display, connecting, opening) must get its clean end too.
    TApplication::catchEndSignals();
    // Before Qt: --help and --version need neither a display nor a database.
    if (const auto exitCode = commandline::handle(argc, argv, stdout, stderr)) {
        return *exitCode;
    }
    // Read, and taken out of the environment, before Qt exists: its
    // platform plugin may start a D-Bus daemon, which would inherit it.
    const ConnectionSetting setting = connectionconfig::takeFromProcess();
    keepQtScalingOff();
    commandline::installDisplayFailureHandler();
    QApplication qtApplication(argc, argv);
    commandline::uninstallDisplayFailureHandler();
    // The grid's ImeName switches through the IBus daemon, asked when a
    // cell editor first needs it.
    useIBusInputMethods();
    // The setting read above goes to the window, which hands it to its
    // connection before the connection opens.
    TApplication application;
    return application.execute([&setting](TApplication &app) { app.createForm(Form1, setting); });
}

// A bare Qt window, as bench/startup-run times it against the program: a
// QApplication and one empty top-level widget of Form1's size, shown, up
// to the moment the first events after show() are handled (as
// startup_bench stops the clock). Prints the wall clock then. With
// --text the window shows one line of text, so Qt also finds and loads
// the font (fontconfig), as every window with text must.

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Form1"));
    window.resize(407, 360);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        new QLabel(QStringLiteral("item 1"), &window);
    }
    window.show();
    QApplication::processEvents();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("startup shown_at=%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
    return 0;
}

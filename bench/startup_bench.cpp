// The program's start-up as bench/run times it: main() as the program has
// it, up to the moment Form1 is on the screen with both of its datasets
// open. Prints the wall clock at that moment (bench/run subtracts the time
// it started the process), the peak resident size and the resident size
// then, and the page faults and CPU time so far. The connection string comes from TABLEBROWSER_CONNECTION, as for
// the program.

#include "application.h"
#include "connectionconfig.h"
#include "dataaccess.h"
#include "procstatus.h"
#include "unit1.h"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QApplication qtApplication(argc, argv);
    TApplication application;
    int status = 0;
    try {
        application.initialize();
        application.createForm(Form1, connectionconfig::load());
        // As TApplication::run() does once the window exists.
        DataAccess::holdFreedMemory(false);
        Form1->showForm();
        QApplication::processEvents();
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
        std::printf("startup shown_at=%lld.%09ld peak_kib=%ld resident_kib=%ld minflt=%ld cpu_ms=%.1f\n",
                    static_cast<long long>(now.tv_sec), now.tv_nsec, statusKiB("VmHWM:"), statusKiB("VmRSS:"),
                    usage.ru_minflt, ms(usage.ru_utime) + ms(usage.ru_stime));
    } catch (...) {
        std::fprintf(stderr, "start-up failed\n");
        status = 1;
    }
    application.finalize();
    return status;
}

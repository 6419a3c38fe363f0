#include "application.h"
#include "unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication qtApplication(argc, argv);
    TApplication application;
    return application.execute([](TApplication &app) { app.createForm<TForm1>(Form1); });
}

/*
 * Runs the relay script as a child process and talks to it in lines over its standard input and
 * output. The child's first line, "port N", supplies the port, and without it started() stays
 * false. After that command() sends one numbered request at a time and blocks until its reply.
 */
#include "faultrelay.h"

#include <gtest/gtest.h>

FaultRelay::FaultRelay(int targetPort)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("python3"), {QStringLiteral(TB_TEST_SUPPORT_DIR "/faultrelay.py"),
                                               QString::number(targetPort)});
    if (!process_.waitForStarted(10000) || !process_.waitForReadyRead(10000)) {
        ADD_FAILURE() << "the fault relay did not start";
        return;
    }
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    port_ = line.startsWith(QLatin1String("port ")) ? line.mid(5).toInt() : 0;
    if (port_ <= 0) {
        ADD_FAILURE() << "the fault relay said " << line.toStdString();
    }
}

FaultRelay::~FaultRelay()
{
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

QString FaultRelay::command(const QByteArray &line)
{
    const QByteArray number = QByteArray::number(++commands_);
    process_.write(number + ' ' + line + '\n');
    process_.waitForBytesWritten(5000);
    for (;;) {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(10000)) {
                ADD_FAILURE() << "the fault relay did not answer " << line.toStdString();
                return {};
            }
        }
        const QByteArray answer = process_.readLine().trimmed();
        // A late reply to a command that timed out carries an older number and is dropped. The
        // space keeps command 1 from taking the reply "12 ...".
        if (answer.startsWith(number + ' ')) {
            return QString::fromUtf8(answer.mid(number.size() + 1));
        }
    }
}

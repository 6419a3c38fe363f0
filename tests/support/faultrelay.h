#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// tests/support/faultrelay.py run as a child: a TCP relay in front of a
// private database server that drops a COMMIT's answer, cuts idle links or
// holds a statement when told to, so each failure of a link happens at a
// known point of the program's work.
class FaultRelay {
public:
    // Relays to 127.0.0.1:targetPort. Check started() before use.
    explicit FaultRelay(int targetPort);
    ~FaultRelay();
    FaultRelay(const FaultRelay &) = delete;
    FaultRelay &operator=(const FaultRelay &) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }

    // The commands of faultrelay.py; each returns once it is in force.
    void cut() { command("cut"); }
    void loseCommitAnswer() { command("commit-lost"); }
    void cutBeforeCommit() { command("commit-cut"); }
    void hold() { command("hold"); }
    void refuse() { command("refuse"); }
    void accept() { command("accept"); }
    void refuseFor(int ms) { command(QByteArray("refuse-for ") + QByteArray::number(ms)); }
    void cutAt(const char *text) { command(QByteArray("cut-at ") + text); }
    void unlisten() { command("unlisten"); }
    // The answer to the next statement whose text holds `text` breaks after
    // `bytes` bytes: "cut", "stall" or "garble" (see faultrelay.py).
    void breakResult(const char *mode, int bytes, const QString &text)
    {
        command(QByteArray("result ") + mode + ' ' + QByteArray::number(bytes) + ' ' + text.toUtf8());
    }
    // Every chunk relayed is held `ms` milliseconds first; 0 ends it.
    void slow(int ms) { command("slow " + QByteArray::number(ms)); }
    int links() { return command("links").section(QLatin1Char(' '), 1).toInt(); }
    int commits() { return command("commits").section(QLatin1Char(' '), 1).toInt(); }

private:
    QString command(const QByteArray &line);

    QProcess process_;
    int port_ = 0;
    int commands_ = 0;
};

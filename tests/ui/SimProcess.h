// zelvane-sim run as a separate process for a test (ZELVANE_SIM_PATH): started on
// a free loopback port or a given one, fed event lines on its standard input,
// killed like a crashed server, with the commands it printed collected. The
// process is killed when the object goes. One thread (the test's).
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

class SimProcess {
  public:
    ~SimProcess() { Kill(); }

    // Starts it on port (0: a free one) with further options; true once it
    // printed its listening line.
    bool Start(int port = 0, const QStringList& options = {}) {
        process.setProgram(QStringLiteral(ZELVANE_SIM_PATH));
        process.setArguments(QStringList{"--bind", "127.0.0.1", "--port", QString::number(port)} +
                             options);
        output.clear();
        errors.clear();
        process.start();
        if (!process.waitForStarted(5000)) return false;
        QElapsedTimer waited;
        waited.start();
        while (!process.canReadLine() && waited.elapsed() < 10000) process.waitForReadyRead(100);
        const QString listening = QString::fromUtf8(process.readLine()).trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)"))
                .match(listening);
        if (!match.hasMatch()) return false;
        boundPort = match.captured(1).toInt();
        return true;
    }
    int Port() const { return boundPort; }
    QString ServerName() const { return QStringLiteral("127.0.0.1:%1").arg(boundPort); }

    void SendEvent(const QString& text, int id, int ttl) {
        process.write(QStringLiteral("event %1 %2 %3\n").arg(text).arg(id).arg(ttl).toUtf8());
    }
    void SendLines(const QByteArray& lines) { process.write(lines); }

    // SIGKILL: the server goes away as if it crashed.
    void Kill() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(5000);
    }

    // The texts of the "command: TEXT" lines printed so far, without the blanks
    // at their ends.
    QStringList Commands() {
        output += process.readAllStandardOutput();
        QStringList commands;
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("command: "))
                commands.append(QString::fromUtf8(line.mid(9)).trimmed());
        }
        return commands;
    }

    // True when a line of its standard error so far holds text.
    bool ErrorsContain(const QByteArray& text) {
        errors += process.readAllStandardError();
        return errors.contains(text);
    }

  private:
    QProcess process;
    QByteArray output;
    QByteArray errors;
    int boundPort = 0;
};

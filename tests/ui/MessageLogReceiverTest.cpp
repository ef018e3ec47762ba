// The hand-over of log lines to the window: the first line after a quiet spell
// calls the window once, a window that took lines is not called again until it
// finds the queue empty, and no line is lost or reordered on the way, whichever
// thread writes it.
#include "ui/MessageLogReceiver.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::wstring> Lines(int first, int last) {
    std::vector<std::wstring> lines;
    for (int i = first; i <= last; ++i) lines.push_back(L"line " + std::to_wstring(i));
    return lines;
}

}  // namespace

class MessageLogReceiverTest : public QObject {
    Q_OBJECT

  private slots:
    void theWindowIsCalledOncePerQuietSpell();
    void linesFromAnotherThreadArriveInOrder();
};

void MessageLogReceiverTest::theWindowIsCalledOncePerQuietSpell() {
    QObject window;
    int calls = 0;
    MessageLogReceiver receiver(window, [&] { ++calls; });
    auto add = [&](int first, int last) {
        for (const std::wstring& line : Lines(first, last)) receiver.AddLogMessage(line);
        QCoreApplication::processEvents();
    };

    add(1, 50);
    QCOMPARE(calls, 1);
    QCOMPARE(receiver.TakeLines(), Lines(1, 50));
    // The window took lines, so it looks again by itself: new lines do not call it.
    add(51, 60);
    QCOMPARE(calls, 1);
    QCOMPARE(receiver.TakeLines(), Lines(51, 60));
    // Its next look finds nothing; from then on the next line calls it again.
    QVERIFY(receiver.TakeLines().empty());
    add(61, 61);
    QCOMPARE(calls, 2);
    QCOMPARE(receiver.TakeLines(), Lines(61, 61));
    QVERIFY(receiver.TakeLines().empty());
    QVERIFY(receiver.TakeLines().empty());
    add(62, 63);
    QCOMPARE(calls, 3);
}

void MessageLogReceiverTest::linesFromAnotherThreadArriveInOrder() {
    QObject window;
    std::vector<std::wstring> shown;
    int calls = 0;
    // The window as ZelvaneDlg drains it: everything queued, then again until empty.
    MessageLogReceiver receiver(window, [&] {
        ++calls;
        for (auto lines = receiver.TakeLines(); !lines.empty(); lines = receiver.TakeLines()) {
            shown.insert(shown.end(), lines.begin(), lines.end());
            QTest::qWait(1);
        }
    });
    std::thread writer([&] {
        for (const std::wstring& line : Lines(1, 5000)) receiver.AddLogMessage(line);
    });
    writer.join();
    QTRY_COMPARE(shown.size(), size_t(5000));
    QCOMPARE(shown, Lines(1, 5000));
    QVERIFY(calls >= 1);
    // Quiet again: one more line calls the window once more.
    const int before = calls;
    receiver.AddLogMessage(L"after");
    QTRY_COMPARE(calls, before + 1);
    QCOMPARE(shown.back(), std::wstring(L"after"));
}

QTEST_MAIN(MessageLogReceiverTest)
#include "MessageLogReceiverTest.moc"

// The message list's rows: the newest lines on top, at most 100, batches taken in
// one insertion with the oldest rows dropped at the bottom.
#include "ui/MessageListModel.h"
#include "ui/MessageListView.h"

#include <QImage>

#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

namespace {

std::vector<std::wstring> Lines(int first, int last) {
    std::vector<std::wstring> lines;
    for (int i = first; i <= last; ++i) lines.push_back(L"line " + std::to_wstring(i));
    return lines;
}

// The rows from top to bottom.
QStringList Rows(const MessageListModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.index(row, 0).data().toString());
    return rows;
}

QStringList Expected(int newest, int oldest) {
    QStringList rows;
    for (int i = newest; i >= oldest; --i) rows.append(QStringLiteral("line %1").arg(i));
    return rows;
}

}  // namespace

class MessageListModelTest : public QObject {
    Q_OBJECT

  private slots:
    void batchesStackNewestOnTop_data();
    void batchesStackNewestOnTop();
    void oneInsertionAndOneRemovalPerBatch();
    void clearThenOneLine();
    void headerAndFlags();
    void longLinesAreCutForTheWidthTheyAreDrawnIn();
    void aTabMovesOnToTheNextTabStop();
};

void MessageListModelTest::batchesStackNewestOnTop_data() {
    QTest::addColumn<QList<int>>("batchSizes");
    QTest::addColumn<int>("newest");
    QTest::addColumn<int>("oldest");
    QTest::newRow("one line") << QList<int>{1} << 1 << 1;
    QTest::newRow("a hundred in one") << QList<int>{100} << 100 << 1;
    QTest::newRow("the 101st pushes out the first") << QList<int>{100, 1} << 101 << 2;
    QTest::newRow("one by one past the end") << QList<int>(150, 1) << 150 << 51;
    QTest::newRow("a batch beyond the capacity") << QList<int>{30, 250} << 280 << 181;
    QTest::newRow("ring wraps in odd steps") << QList<int>{37, 41, 43, 47} << 168 << 69;
}

void MessageListModelTest::batchesStackNewestOnTop() {
    QFETCH(QList<int>, batchSizes);
    QFETCH(int, newest);
    QFETCH(int, oldest);
    MessageListModel model;
    int next = 1;
    for (const int size : batchSizes) {
        model.AddLines(Lines(next, next + size - 1));
        next += size;
    }
    QCOMPARE(Rows(model), Expected(newest, oldest));
    QCOMPARE(model.Line(0), QStringLiteral("line %1").arg(newest));
    QCOMPARE(model.Line(model.rowCount()), QString());
}

void MessageListModelTest::oneInsertionAndOneRemovalPerBatch() {
    MessageListModel model;
    model.AddLines(Lines(1, 90));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.AddLines(Lines(91, 120));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 70);  // rows 70..89: lines 20..1
    QCOMPARE(removed.at(0).at(2).toInt(), 89);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 29);
    QCOMPARE(Rows(model), Expected(120, 21));
}

void MessageListModelTest::clearThenOneLine() {
    MessageListModel model;
    model.AddLines(Lines(1, 120));
    model.Clear();
    QCOMPARE(model.rowCount(), 0);
    model.AddLines(Lines(121, 121));
    QCOMPARE(Rows(model), Expected(121, 121));
}

void MessageListModelTest::headerAndFlags() {
    MessageListModel model;
    model.AddLines(Lines(1, 1));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Message"));
    QCOMPARE(static_cast<const QAbstractItemModel&>(model).columnCount(), 1);
    const Qt::ItemFlags flags = model.flags(model.index(0, 0));
    QVERIFY(flags & Qt::ItemIsSelectable);
    QVERIFY(!(flags & Qt::ItemIsEditable));
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
}

namespace {

// The list's rows as drawn in a view of the given width.
QImage DrawnRows(MessageListView& view, int width) {
    view.resize(width, 200);
    QCoreApplication::processEvents();
    return view.viewport()->grab().toImage();
}

}  // namespace

// A line wider than its column is drawn cut with "..." for the width it has now:
// after the list is widened it shows what a list that was always that wide shows.
void MessageListModelTest::longLinesAreCutForTheWidthTheyAreDrawnIn() {
    const std::wstring longLine = L"Event Match Found " + std::wstring(300, L'W');
    MessageListView widened(nullptr), alwaysWide(nullptr);
    widened.AddLines({longLine});
    alwaysWide.AddLines({longLine});
    widened.show();
    alwaysWide.show();
    const QImage narrow = DrawnRows(widened, 900);
    const QImage wide = DrawnRows(widened, 1400);
    QCOMPARE(wide, DrawnRows(alwaysWide, 1400));
    QVERIFY(narrow.copy(800, 0, 100, 20) != wide.copy(800, 0, 100, 20));
}

// A tab in a line is drawn as the blanks up to the next tab stop (every eighth
// character), and the text after it is drawn too; the line keeps its tab.
void MessageListModelTest::aTabMovesOnToTheNextTabStop() {
    MessageListView withTab(nullptr), withBlanks(nullptr), upToTheTab(nullptr);
    withTab.AddLines({L"Command Line:\t-AddEventResponse 0 SetOutput 1"});
    withBlanks.AddLines({L"Command Line:   -AddEventResponse 0 SetOutput 1"});
    upToTheTab.AddLines({L"Command Line:"});
    for (MessageListView* view : {&withTab, &withBlanks, &upToTheTab}) view->show();
    const QImage drawn = DrawnRows(withTab, 900);
    QCOMPARE(drawn, DrawnRows(withBlanks, 900));
    QVERIFY(drawn != DrawnRows(upToTheTab, 900));
    QCOMPARE(withTab.Rows().Line(0),
             QStringLiteral("Command Line:\t-AddEventResponse 0 SetOutput 1"));
}

QTEST_MAIN(MessageListModelTest)
#include "MessageListModelTest.moc"

#include "live/LiveView.h"
#include "AgentChildren.h"
#include "widgets/EmptyState.h"
#include "live/LiveModel.h"
#include "live/LiveTableModel.h"
#include "live/StopButtonDelegate.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

namespace {

QString base()
{
    return QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
}

QPushButton* buttonLabelled(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    }
    return nullptr;
}

} // namespace

class LiveViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyStates()
    {
        const QString folder = base() + "/empty project";
        QVERIFY(QDir().mkpath(folder));
        LiveView view(Project{folder, std::nullopt, true});
        auto* empty = view.findChild<EmptyState*>();
        QVERIFY(empty);
        QCOMPARE(empty->title(), QStringLiteral("Scanning\u2026"));
        QCOMPARE(empty->iconName(), QStringLiteral("moon.zzz"));
        QCOMPARE(
            empty->message(),
            QStringLiteral(
                "Running claude, codex, gemini and cursor-agent processes will show up here."));
        QVERIFY(!view.model()->isActive());

        // No agent works in this folder, whatever else runs on the machine.
        view.findChild<QCheckBox*>()->setChecked(true);
        QSignalSpy finished(view.model(), &LiveModel::scanFinished);
        view.show();
        QVERIFY(view.model()->isActive());
        QVERIFY(finished.wait(20000));
        QCOMPARE(empty->title(), QStringLiteral("No agents running"));
        QVERIFY(empty->isVisible());
        QCOMPARE(view.findChild<QLabel*>("liveCount")->text(),
                 QStringLiteral("0 running \u00B7 refreshes every 2s"));

        view.hide();
        QVERIFY(!view.model()->isActive());
        QVERIFY(!view.model()->isWaiting());
    }

    void rowAndStopFlow()
    {
        const QString folder = base() + "/project with spaces";
        auto child = agentchildren::start(agentchildren::sleeperNamed(base() + "/bin", "claude"),
                                          folder + "/sub", true);
        QVERIFY(child);
        const int pid = static_cast<int>(child->processId());

        LiveView view(Project{folder, std::nullopt, true});
        view.resize(700, 300);
        view.findChild<QCheckBox*>()->setChecked(true);
        QSignalSpy finished(view.model(), &LiveModel::scanFinished);
        view.show();
        QVERIFY(finished.wait(20000));
        view.model()->setActive(false);

        QTableView* table = view.table();
        QVERIFY(table->isVisible());
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(view.findChild<QLabel*>("liveCount")->text(),
                 QStringLiteral("1 running \u00B7 refreshes every 2s"));
        const QAbstractItemModel* rows = table->model();
        QCOMPARE(rows->index(0, LiveTableModel::AgentColumn).data().toString(),
                 QStringLiteral("claude"));
        QCOMPARE(rows->index(0, LiveTableModel::PidColumn).data().toString(), QString::number(pid));
        QCOMPARE(rows->index(0, LiveTableModel::FolderColumn).data(Qt::ToolTipRole).toString(),
                 folder + "/sub");
        QVERIFY(rows->index(0, LiveTableModel::CpuColumn).data().toString().endsWith('%'));
        QCOMPARE(table->columnWidth(LiveTableModel::AgentColumn), 100);
        QCOMPARE(table->columnWidth(LiveTableModel::StopColumn), 60);

        auto clickStop = [&] {
            const QRect cell = table->visualRect(rows->index(0, LiveTableModel::StopColumn));
            const QPoint at = StopButtonDelegate::buttonRect(cell).center();
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        };

        // Stop, then cancel: nothing is sent.
        clickStop();
        QMessageBox* box = view.confirmation();
        QVERIFY(box);
        QVERIFY(view.model()->pending());
        QCOMPARE(box->windowTitle(), QStringLiteral("Stop claude?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("claude in %1/sub will be asked to terminate.").arg(folder));
        const QString action = QStringLiteral("Send SIGTERM to PID %1").arg(pid);
        QVERIFY(buttonLabelled(box, action));
        box->reject();
        QVERIFY(!view.model()->pending());
        QVERIFY(!agentchildren::pendingTerm(pid));

        // Stop, then confirm: the signal reaches the child.
        clickStop();
        box = view.confirmation();
        QVERIFY(box);
        buttonLabelled(box, action)->click();
        QVERIFY(!view.model()->pending());
        QVERIFY(!view.model()->message());
        QVERIFY(agentchildren::pendingTerm(pid));
        QVERIFY(!view.findChild<QLabel*>("liveMessage")->isVisible());
        agentchildren::stop(child.get());

        // The process is gone now: a stop shows the system's text in red.
        clickStop();
        buttonLabelled(view.confirmation(), action)->click();
        QVERIFY(view.model()->message());
        QLabel* message = view.findChild<QLabel*>("liveMessage");
        QVERIFY(message->isVisible());
        QVERIFY(message->text().startsWith(QStringLiteral("Could not stop PID %1: ").arg(pid)));
    }
};

COBALTROW_WIDGET_TEST_MAIN(LiveViewTest)
#include "LiveViewTest.moc"

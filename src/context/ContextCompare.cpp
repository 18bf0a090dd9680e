/*
 * Shows two texts as a side-by-side diff and turns the clicked button into an answer. The
 * constructor builds the layout with a waiting note, then starts the diff on a pool task. When the
 * task finishes, its rows go to the diff view, the note is hidden or reports equal lines, and
 * ready() is emitted. The buttons work before that, so an answer can come without the diff.
 */
#include "context/ContextCompare.h"

#include "context/TextDiff.h"
#include "review/DiffParser.h"
#include "review/DiffView.h"
#include "widgets/Style.h"

#include <QDialogButtonBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

ContextCompare::ContextCompare(const QString& title, const QString& onDisk, const QString& edited,
                               QWidget* parent)
    : QDialog(parent), m_diff(new DiffView(this)), m_note(new QLabel(this))
{
    setObjectName(QStringLiteral("compareDialog"));
    setWindowTitle(title);
    resize(900, 560);
    auto* column = new QVBoxLayout(this);

    // The two sides' names over their halves of the diff.
    auto* heads = new QHBoxLayout;
    heads->setSpacing(0);
    for (const QString& side : {QStringLiteral("On disk"), QStringLiteral("Your edits")}) {
        auto* head = new QLabel(side, this);
        head->setFont(Style::title(font(), 1.0));
        heads->addWidget(head, 1);
    }
    column->addLayout(heads);
    column->addWidget(m_diff, 1);
    m_note->setObjectName(QStringLiteral("compareNote"));
    Style::makeSecondary(m_note);
    m_note->setText(QStringLiteral("Comparing\u2026"));
    column->addWidget(m_note);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* keep =
        buttons->addButton(QStringLiteral("Keep my edits"), QDialogButtonBox::AcceptRole);
    keep->setObjectName(QStringLiteral("compareKeepEdits"));
    QPushButton* reload =
        buttons->addButton(QStringLiteral("Reload from disk"), QDialogButtonBox::DestructiveRole);
    reload->setObjectName(QStringLiteral("compareReload"));
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("compareClose"));
    // Enter presses Close by default, so it neither keeps nor drops edits.
    close->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::clicked, this, [this, keep, reload](QAbstractButton* b) {
        // Both real answers end the dialog as Accepted, so callers must read answer() to tell them
        // apart. Closing with Escape skips this handler and leaves NoAnswer.
        m_answer = b == keep ? KeepEdits : b == reload ? ReloadFromDisk : NoAnswer;
        done(m_answer == NoAnswer ? Rejected : Accepted);
    });

    auto* watcher = new QFutureWatcher<QList<DiffRow>>(this);
    // Connected before setFuture so that a quickly finished task is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // takeResult() moves the rows out of the future, so they can be taken only once.
        const QList<DiffRow> rows = watcher->future().takeResult();
        m_diff->setRows(rows);
        m_note->setText(rows.isEmpty() ? QStringLiteral("The version on disk has the same lines "
                                                        "as your edits.")
                                       : QString());
        m_note->setVisible(rows.isEmpty());
        m_ready = true;
        watcher->deleteLater();
        Q_EMIT ready();
    });
    // The task captures both strings by value and never touches the dialog, which may be closed
    // while it runs.
    watcher->setFuture(QtConcurrent::run(
        [onDisk, edited] { return DiffParser::parse(TextDiff::unified(onDisk, edited)); }));
}

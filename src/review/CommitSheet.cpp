/*
 * Builds the commit dialog and moves it between editing, running and failed. A commit request
 * passes the message to the review model, whose signals drive the rest: a change in its committing
 * state refreshes the controls, and its finish signal either closes the dialog or shows the
 * failure text. Whether a commit is running is asked of the model each time and not stored here,
 * so button, shortcut and Escape agree on it. The error and running lines double as state, since
 * the accessors read whether those labels are hidden.
 */
#include "review/CommitSheet.h"

#include "review/GitActions.h"
#include "review/ReviewModel.h"
#include "review/ReviewStyle.h"
#include "widgets/Style.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

CommitSheet::CommitSheet(ReviewModel* model, const QList<GitFile>& files, QWidget* parent)
    : QDialog(parent), m_model(model), m_files(files), m_editor(new QPlainTextEdit(this)),
      m_error(new QLabel(this)), m_running(new QLabel(this)),
      m_cancel(new QPushButton(tr("Cancel"), this)), m_commit(new QPushButton(tr("Commit"), this))
{
    setObjectName(QStringLiteral("CommitSheet"));
    setModal(true);
    const QString title = GitActions::commitTitle(m_files);
    setWindowTitle(title);
    setFixedWidth(520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("commitTitle"));
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSizeF(hf.pointSizeF() * 1.4);
    heading->setFont(hf);
    layout->addWidget(heading);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF());
    m_editor->setObjectName(QStringLiteral("commitMessage"));
    m_editor->setFont(mono);
    m_editor->setMinimumHeight(140);
    // Tab moves on to the buttons instead of typing a tab into the message.
    m_editor->setTabChangesFocus(true);
    m_editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid rgba(142, 142, 147, 0.4); }"));
    layout->addWidget(m_editor);

    auto* note =
        new QLabel(tr("Appended automatically: ") + QString::fromUtf16(GitActions::trailer), this);
    note->setFont(ReviewStyle::caption());
    QPalette np = note->palette();
    np.setColor(QPalette::WindowText, Style::secondary(np));
    note->setPalette(np);
    layout->addWidget(note);

    // Everything else the tab runs keeps the repository's own programs out;
    // a commit is the user's, hooks included.
    m_hooks = new QLabel(tr("This repository's commit hooks will run."), this);
    m_hooks->setObjectName(QStringLiteral("commitHooks"));
    m_hooks->setFont(ReviewStyle::caption());
    m_hooks->setPalette(np);
    // Asked once, while the sheet is built; the line does not follow a later change in the model.
    m_hooks->setVisible(m_model->commitHooks());
    layout->addWidget(m_hooks);

    m_error->setObjectName(QStringLiteral("commitError"));
    m_error->setFont(ReviewStyle::caption());
    m_error->setWordWrap(true);
    // Plain text keeps QLabel from taking angle brackets in the failure text for markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette ep = m_error->palette();
    ep.setColor(QPalette::WindowText, Style::red());
    m_error->setPalette(ep);
    m_error->hide();
    layout->addWidget(m_error);

    m_running->setObjectName(QStringLiteral("commitRunning"));
    m_running->setText(tr("Running commit hooks\u2026"));
    QPalette rp = m_running->palette();
    rp.setColor(QPalette::WindowText, Style::secondary(rp));
    m_running->setPalette(rp);
    m_running->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_running);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_commit);
    layout->addLayout(buttons);

    // Buttons in a QDialog are auto-default; without this, Return with the focus on Cancel would
    // press Cancel rather than the default Commit.
    m_cancel->setAutoDefault(false);
    m_commit->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &CommitSheet::reject);
    connect(m_model, &ReviewModel::commitFinished, this, &CommitSheet::onCommitFinished);
    connect(m_model, &ReviewModel::committingChanged, this, &CommitSheet::updateEnabled);
    connect(m_commit, &QPushButton::clicked, this, &CommitSheet::commit);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &CommitSheet::updateEnabled);
    // Return makes a new line in the editor; Ctrl+Return commits from anywhere.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_commit->isEnabled())
            commit();
    });
    // Sets the first state: with the editor still empty, Commit starts disabled.
    updateEnabled();
    m_editor->setFocus();
}

QString CommitSheet::message() const
{
    return m_editor->toPlainText();
}
void CommitSheet::setMessage(const QString& text)
{
    m_editor->setPlainText(text);
}
QString CommitSheet::errorText() const
{
    // A new attempt hides the label but leaves its old text in place, so the hidden flag decides
    // whether there is an error to report.
    return m_error->isHidden() ? QString() : m_error->text();
}

bool CommitSheet::warnsOfHooks() const
{
    // isHidden() reflects the label's own flag, so the answer holds even before the sheet is
    // shown, when isVisible() would still be false.
    return !m_hooks->isHidden();
}

bool CommitSheet::running() const
{
    return !m_running->isHidden();
}

void CommitSheet::updateEnabled()
{
    const bool busy = m_model->committing();
    m_running->setVisible(busy);
    m_editor->setReadOnly(busy);
    // A message of only spaces or newlines counts as empty. This must come before the tooltip
    // below, which reads the button's new state.
    m_commit->setEnabled(!busy && !message().trimmed().isEmpty());
    m_commit->setToolTip(busy                    ? tr("A commit is running")
                         : m_commit->isEnabled() ? QString()
                                                 : tr("Write a commit message first"));
    m_cancel->setToolTip(busy ? tr("Stop the commit and its hooks") : QString());
}

void CommitSheet::reject()
{
    // The sheet stays open after the cancel request; it is onCommitFinished() that later closes it
    // or shows the failure.
    if (m_model->committing()) {
        m_model->cancelCommit();
        return;
    }
    QDialog::reject();
}

void CommitSheet::commit()
{
    // Repeats the button's conditions because this is a public slot that can be called without the
    // button.
    if (message().trimmed().isEmpty() || m_model->committing())
        return;
    m_error->hide();
    m_model->startCommit(message());
}

// Takes no value as success. On failure the editor's text is left alone, so the user can correct
// it and commit again.
void CommitSheet::onCommitFinished(const std::optional<QString>& failure)
{
    updateEnabled();
    if (!failure) {
        m_error->hide();
        accept();
        return;
    }
    m_error->setText(*failure);
    m_error->show();
}

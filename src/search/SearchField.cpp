/*
 * Runs the search box and its floating list of results. Typing restarts a short timer that ends in
 * runQuery(); the answer, delivered through whenFinished(), fills the model, refreshes the status
 * and shows the popup. m_generation ties an answer to the newest query, and m_searched records
 * that an answer has been taken in, which focusField(), updateStatus() and the Return key consult.
 * Choosing a row goes through activate(), which hides the popup and emits resultActivated().
 */
#include "search/SearchField.h"

#include "catalogue/Store.h"
#include "process/WhenFinished.h"
#include "search/SearchModel.h"
#include "widgets/Style.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Two lines per result: the session, and the snippet with the hit in bold.
class ResultDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // As wide as the list shows: the text is elided, never scrolled to.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The extra 10 pixels are the 5 above and 5 below that paint() leaves free: a line spacing
        // of 17 gives a row 44 high.
        return {1, 2 * option.fontMetrics.lineSpacing() + 10};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // With its text cleared, the style draws only the row's background and selection; both
        // lines of text are painted by hand over them.
        opt.text.clear();
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
        const bool selected = option.state & QStyle::State_Selected;
        const QColor text =
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        const QRect r = option.rect.adjusted(8, 5, -8, -5);
        const int line = option.fontMetrics.lineSpacing();
        p->save();
        // "N more in this session" at the right of the title line.
        const QString more = index.data(SearchResultsModel::MoreRole).toString();
        int titleWidth = r.width();
        if (!more.isEmpty()) {
            const int moreWidth = option.fontMetrics.horizontalAdvance(more);
            // The title gives way to the label and a gap of 12: with 400 pixels inside and a label
            // of 90 it gets 298. A very narrow row gives it 0, not a negative width.
            titleWidth = std::max(0, r.width() - moreWidth - 12);
            p->setPen(selected ? text : Style::secondary(option.palette));
            p->drawText(QRect(r.left(), r.top(), r.width(), line),
                        Qt::AlignRight | Qt::AlignVCenter, more);
        }
        QFont bold = option.font;
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(text);
        p->drawText(
            QRect(r.left(), r.top(), titleWidth, line), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(bold).elidedText(index.data(SearchResultsModel::TitleRole).toString(),
                                          Qt::ElideRight, titleWidth));
        QTextDocument doc;
        doc.setDocumentMargin(0);
        doc.setDefaultFont(option.font);
        doc.setHtml(index.data(SearchResultsModel::SnippetHtmlRole).toString());
        // A width of -1 turns wrapping off, so the snippet stays on one line and the clip below
        // cuts what is too long.
        doc.setTextWidth(-1);
        // The document draws from its own origin, so the painter is moved to the second line. The
        // clip is in the moved coordinates and must come after; restore() undoes both before the
        // next row.
        p->translate(r.left(), r.top() + line);
        p->setClipRect(QRect(0, 0, r.width(), line));
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette = option.palette;
        ctx.palette.setColor(QPalette::Text, selected ? text : Style::secondary(option.palette));
        doc.documentLayout()->draw(p, ctx);
        p->restore();
    }
};

} // namespace

SearchField::SearchField(SearchModel* model, Store* store, QWidget* parent)
    : QWidget(parent), m_model(model), m_store(store), m_field(new QLineEdit(this)),
      m_popup(new QFrame(this)), m_status(new QLabel(m_popup)),
      m_only(new QCheckBox(tr("This project only"), m_popup)), m_list(new QListView(m_popup)),
      m_results(new SearchResultsModel(this)), m_delay(new QTimer(this))
{
    setObjectName(QStringLiteral("searchField"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_field->setObjectName(QStringLiteral("searchText"));
    m_field->setPlaceholderText(tr("Search all sessions (Ctrl+K)"));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumWidth(260);
    m_field->installEventFilter(this);
    layout->addWidget(m_field);

    // The results float over the window, below the field.
    m_popup->setObjectName(QStringLiteral("searchPopup"));
    m_popup->setFrameShape(QFrame::StyledPanel);
    m_popup->setAutoFillBackground(true);
    auto* popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(6, 6, 6, 6);
    auto* top = new QHBoxLayout;
    m_status->setObjectName(QStringLiteral("searchStatus"));
    Style::makeSecondary(m_status);
    m_status->setWordWrap(true);
    top->addWidget(m_status, 1);
    m_only->setObjectName(QStringLiteral("onlyProject"));
    top->addWidget(m_only);
    popupLayout->addLayout(top);
    m_list->setObjectName(QStringLiteral("searchResults"));
    m_list->setModel(m_results);
    m_list->setItemDelegate(new ResultDelegate(m_list));
    // Holds because sizeHint() depends on the font alone, so the list need not measure each row.
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->installEventFilter(this);
    popupLayout->addWidget(m_list, 1);
    m_popup->hide();

    m_delay->setSingleShot(true);
    m_delay->setInterval(250);
    connect(m_delay, &QTimer::timeout, this, &SearchField::runQuery);
    // start() restarts a running timer, so the pause counts from the last key. textEdited comes
    // from the user's editing, not from setText(); textChanged comes from both, so emptying the
    // field by code hides the popup too.
    connect(m_field, &QLineEdit::textEdited, this, [this] { m_delay->start(); });
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t.isEmpty())
            hidePopup();
    });
    connect(m_only, &QCheckBox::toggled, this, &SearchField::runQuery);
    connect(m_list, &QListView::activated, this, &SearchField::activate);
    connect(m_list, &QListView::clicked, this, &SearchField::activate);
    connect(m_model, &SearchModel::progressChanged, this, &SearchField::updateStatus);
    // What was indexed meanwhile may answer the query better.
    connect(m_model, &SearchModel::updated, this, [this] {
        // An answer shows the popup, so a hidden one must not start a query here: it would come
        // back unasked.
        if (m_popup->isVisible() && !m_field->text().isEmpty())
            runQuery();
    });
    // runQuery() reads the selection when it runs, so results limited to one project go stale when
    // it changes.
    connect(store, &Store::selectionChanged, this, [this] {
        if (m_only->isChecked() && m_popup->isVisible())
            runQuery();
    });
}

SearchField::~SearchField()
{
    // Once shown, the popup belongs to the window and would outlive this field. If the window has
    // deleted it first, the QPointer is null and the delete does nothing.
    delete m_popup.data();
}

void SearchField::focusField()
{
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
    if (!m_field->text().isEmpty() && m_searched)
        showPopup();
}

void SearchField::hidePopup()
{
    if (m_popup)
        m_popup->hide();
}

void SearchField::showPopup()
{
    QWidget* host = window();
    // As a child of the window the popup is not clipped to the field's own small area. The parent
    // is compared on each showing, so a field moved to another window takes its popup along.
    if (m_popup->parentWidget() != host) {
        m_popup->setParent(host);
        m_popup->hide();
    }
    const QPoint at = m_field->mapTo(host, QPoint(0, m_field->height() + 2));
    const int width = std::max(520, m_field->width());
    // Lines up the right edges of popup and field, 4 pixels inside the window at least. For a
    // field at 700, 260 wide, in a window of 1000, the popup is 520 wide and starts at 440. The
    // inner max() keeps the upper bound from falling below 4 in a narrow window, which std::clamp
    // does not allow.
    const int x =
        std::clamp(at.x() + m_field->width() - width, 4, std::max(4, host->width() - width - 4));
    // Between 160 and 440 high, with 20 pixels left free below where the window allows it: a
    // window of 300 with the popup at 40 gives 240.
    const int height = std::min(440, std::max(160, host->height() - at.y() - 20));
    m_popup->setGeometry(x, at.y(), width, height);
    m_popup->show();
    m_popup->raise();
}

void SearchField::updateStatus()
{
    QStringList lines;
    if (!m_model->note().isEmpty())
        lines << m_model->note();
    if (const QString problems = m_model->problemText(); !problems.isEmpty())
        lines << problems;
    if (!m_error.isEmpty())
        lines << m_error;
    const QString progress = m_model->progressText();
    if (!progress.isEmpty())
        lines << progress;
    // Progress changes call this too, so m_searched keeps the line away until a first answer is
    // in.
    if (m_searched && m_results->rowCount() == 0 && !m_field->text().trimmed().isEmpty())
        lines << tr("No sessions match.");
    m_status->setText(lines.join(u'\n'));
    const QString tip = progress.isEmpty() ? tr("Search all sessions (Ctrl+K)") : progress;
    m_field->setToolTip(tip);
    m_field->setPlaceholderText(progress.isEmpty() ? tr("Search all sessions (Ctrl+K)") : progress);
}

void SearchField::runQuery()
{
    // The checkbox, the Return key and index updates also come here directly; a pending timer
    // would only repeat the query.
    m_delay->stop();
    const QString query = m_field->text();
    if (query.trimmed().isEmpty()) {
        m_results->setHits({});
        hidePopup();
        return;
    }
    std::optional<QString> project;
    if (m_only->isChecked())
        project = m_store->selection();
    // An answer counts only while its number is the newest: with queries 4 and 5 under way, the
    // answer to 4 is dropped even when it arrives last.
    const quint64 generation = ++m_generation;
    whenFinished(this, m_model->search(query, project),
                 [this, generation](const SearchModel::Answer& answer) {
                     if (generation != m_generation)
                         return;
                     // updateStatus() reads this flag, the error and the model's row count, so all
                     // three are set before it is called.
                     m_searched = true;
                     m_error = answer.error;
                     m_results->setHits(answer.hits);
                     if (!answer.hits.isEmpty())
                         m_list->setCurrentIndex(m_results->index(0));
                     updateStatus();
                     showPopup();
                     Q_EMIT resultsShown();
                 });
}

void SearchField::activate(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= m_results->hits().size())
        return;
    // Copied, so the hit stays valid for the slots even if one of them starts a search that
    // replaces the model's hits.
    const SearchIndex::Hit hit = m_results->hits().at(index.row());
    hidePopup();
    Q_EMIT resultActivated(hit);
}

// Watches the key presses of both the field and the list. Returning true swallows a key; the rest
// go on to the widget they were meant for.
bool SearchField::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        // Escape closes an open popup and goes no further; with the popup hidden it is passed on.
        if (m_popup->isVisible()) {
            hidePopup();
            return true;
        }
        return false;
    }
    if (watched == m_field) {
        if (key->key() == Qt::Key_Down && m_results->rowCount() > 0) {
            showPopup();
            m_list->setFocus();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // A running timer means the text was edited after the last query, so Return searches
            // at once instead of opening a row. With the timer idle it opens the current row of a
            // visible popup, and with none it runs the query again.
            if (m_delay->isActive() || !m_searched)
                runQuery();
            else if (m_popup->isVisible() && m_list->currentIndex().isValid())
                activate(m_list->currentIndex());
            else
                runQuery();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

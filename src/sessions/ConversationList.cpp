/*
 * Draws a conversation as a list of rows of uneven height, laying rows out as they are needed and
 * caching the results in m_layouts by row number. The scroll position is a row and a pixel offset
 * into it (m_top, m_offset), so no total height is ever needed, and the scroll bar counts rows.
 * Painting, scrolling and hit testing walk down from m_top and get heights from layoutOf(), which
 * calls makeLayout() on a cache miss. Text, fonts, colours and search marks are fixed in a layout,
 * so a change to one of them must drop it. The selection is a row, a block index and two text
 * positions, and has meaning only with a matching layout.
 */
#include "sessions/ConversationList.h"

#include "catalogue/Cost.h"
#include "sessions/ConversationMarkdown.h"
#include "sessions/Format.h"
#include "widgets/AgentStyle.h"
#include "widgets/Style.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QWheelEvent>

#include <cmath>

using Conversation::Kind;
using Conversation::Message;

namespace {

constexpr int kMargin = 16;     // left and right of the rows
constexpr int kIndent = 14;     // bodies under their fold marks
constexpr int kBlockGap = 6;    // between the pieces of a row
constexpr int kRowGap = 6;      // between rows
constexpr int kPad = 6;         // inside a tinted prompt
constexpr int kFoldedLines = 3; // lines of a folded tool result
// Text laid out for one piece at most; longer output is cut with a note.
constexpr qsizetype kMaxShownChars = 200000;

// Walks past one newline per wanted line. `more` is set when text remains after the last of them,
// so a lone trailing newline does not count: "a\nb\nc\n" with 3 lines gives "a\nb\nc" and false,
// while "a\nb\nc\nd" gives the same text and true.
QString firstLines(const QString& text, int lines, bool* more)
{
    qsizetype at = 0;
    for (int i = 0; i < lines; ++i) {
        at = text.indexOf(u'\n', at);
        if (at < 0) {
            *more = false;
            return text;
        }
        ++at;
    }
    *more = at < text.size();
    // `at` is one past the last newline found, so one less leaves that newline out.
    return text.left(at - 1);
}

QString cut(const QString& text)
{
    if (text.size() <= kMaxShownChars)
        return text;
    // The note counts what was left out: 250000 characters show the first 200000 and "50000 more
    // characters".
    return text.left(kMaxShownChars) +
           QStringLiteral("\n\u2026 (%1 more characters)").arg(text.size() - kMaxShownChars);
}

// "14:02:07", or with its day ("Tue 16 Dec 14:02") when `dated`.
QString timeText(const std::optional<Instant>& t, bool dated)
{
    if (!t)
        return {};
    // An Instant counts seconds, with fractions, and Qt wants milliseconds: 1.5 becomes 1500. The
    // result is in local time.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(*t * 1000.0));
    if (dated)
        return QLocale().toString(when, QStringLiteral("ddd d MMM HH:mm"));
    return QLocale().toString(when.time(), QStringLiteral("HH:mm:ss"));
}

QString costText(double cost)
{
    // Single messages mostly cost fractions of a cent.
    if (cost >= 0.01 || cost <= 0)
        return fmtDollars(cost);
    // Four decimals would round the smallest costs to "$0.0000", so they get a bound instead:
    // 0.0042 shows as "$0.0042", 0.00005 as "<$0.0001".
    if (cost < 0.0001)
        return QStringLiteral("<$0.0001");
    return QStringLiteral("$%1").arg(cost, 0, 'f', 4);
}

// The time, model and cost are left out when absent, but the four token counts are shown even when
// zero. `cost` without a value means no price is shown, which differs from a cost of 0.
QString usageLine(const Message& m, const std::optional<double>& cost, bool dated)
{
    QStringList parts;
    if (m.time)
        parts << timeText(m.time, dated);
    if (!m.usage.model.isEmpty())
        parts << m.usage.model;
    parts << QObject::tr("in %1").arg(fmtTokens(m.usage.input))
          << QObject::tr("out %1").arg(fmtTokens(m.usage.output))
          << QObject::tr("cache write %1").arg(fmtTokens(m.usage.cacheWrite))
          << QObject::tr("cache read %1").arg(fmtTokens(m.usage.cacheRead));
    if (cost)
        parts << costText(*cost);
    return parts.join(QStringLiteral(" \u00b7 "));
}

// Rendered Markdown as the rest of the view: code blocks and code spans in
// the fixed-width font, code blocks on a shaded background, tables with one
// thin line between cells.
void styleMarkdown(QTextDocument* doc, const QFont& fixed, const QPalette& pal)
{
    // Both tints derive from the text colour, so they suit light and dark palettes alike. They are
    // fixed in the document here, which is why a palette change must rebuild the layouts.
    const QColor shade = Style::withAlpha(pal.color(QPalette::Text), 0.07);
    const QColor rule = Style::withAlpha(pal.color(QPalette::Text), 0.25);
    // Markdown tables are child frames of the root frame; other frames there fail the cast and are
    // passed over.
    for (QTextFrame* frame : doc->rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        QTextTableFormat f = table->format();
        f.setBorderCollapse(true);
        f.setBorder(1);
        f.setBorderBrush(rule);
        f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        f.setCellSpacing(0);
        f.setCellPadding(4);
        table->setFormat(f);
    }
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // Either property marks a block as code, whether or not the fence named a language.
        const bool codeBlock = b.blockFormat().hasProperty(QTextFormat::BlockCodeFence) ||
                               b.blockFormat().hasProperty(QTextFormat::BlockCodeLanguage);
        if (codeBlock) {
            QTextCursor c(b);
            QTextBlockFormat bf;
            bf.setBackground(shade);
            // Merging sets the background and keeps the rest of the block's format, such as its
            // indent and its code properties, which the test above reads.
            c.mergeBlockFormat(bf);
        }
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Outside code blocks, the fixed pitch set by the Markdown reader is what tells a code
            // span from prose.
            if (!codeBlock && !f.charFormat().fontFixedPitch())
                continue;
            QTextCursor c(doc);
            c.setPosition(f.position());
            c.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            QTextCharFormat fmt;
            // Family and pitch are all that is merged, so size, bold and links inside code keep
            // their look.
            fmt.setFontFamilies({fixed.family()});
            fmt.setFontFixedPitch(true);
            c.mergeCharFormat(fmt);
        }
    }
}

// Who a message is from, for its heading.
enum class Voice { None, User, Agent, Result };

// Text, thinking and tool calls all count as the agent speaking. Meta lines have no voice, and
// speakerHeading() looks straight through them.
Voice voiceOf(const Message& m)
{
    switch (m.kind) {
    case Kind::Prompt:
        return Voice::User;
    case Kind::Meta:
        return Voice::None;
    case Kind::ToolResult:
        return Voice::Result;
    default:
        return Voice::Agent;
    }
}

// A sub-agent by what it was asked to do, else by its file's name.
QString subAgentName(const ConversationRow& r)
{
    if (!r.title.isEmpty())
        return r.title;
    QString name = r.agent;
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place does not start an extension: "a7.jsonl" gives "a7", but ".a7" stays
    // whole.
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

// One drawn piece of a row: a caption line, a text body and a footer, each optional. `y` counts
// from the top of the row, docY and footerY from the top of the block, and the X values from the
// left margin. paintEvent() and hitAt() must add them up in the same way, or clicks miss the text
// they point at.
struct ConversationList::Block {
    // Not unique within a row: the heading above an answer is a block of its own with the same
    // index as the answer's block, but without a document.
    int message = -1; // -1: the header of a sub-agent group
    int y = 0;
    int height = 0;
    QString caption;
    QColor captionColor;
    bool captionBold = false;
    bool foldable = false;
    // The fold state when the layout was made. A click toggles from this value, so a change of
    // state has to drop the layout.
    bool expanded = false;
    // Null when there is no body to show, as for a folded thinking piece, so users of a block test
    // it first.
    std::unique_ptr<QTextDocument> doc;
    int captionX = 0;
    int docX = 0;
    int docY = 0;
    int backgroundX = 0;
    QColor background;
    QString footer;
    int footerY = 0;
    // Cursors into `doc`: first the matches of the search text in document order, then those of
    // the hit words.
    std::vector<QTextCursor> matches;
    // An index into `matches`, or -1. An index past the end just leaves no match drawn as the
    // current one.
    int currentMatch = -1;
};

// The blocks run from top to bottom. A height of 0 means the row has nothing to draw; it still
// counts as a row for the model and the scroll bar.
struct ConversationList::Layout {
    std::vector<Block> blocks;
    int height = 0;
};

ConversationList::ConversationList(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("conversationList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
}

ConversationList::~ConversationList()
{
    // The cache holds raw pointers and owns them, so every place that drops an entry must delete
    // it too.
    qDeleteAll(m_layouts);
}

// Rows are known by number here, so each model signal has to adjust m_top and m_selRow before the
// cache is used again. The old model is disconnected first, or its signals would move the position
// in the new one. The model is not owned.
void ConversationList::setModel(ConversationModel* model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_top = m_offset = 0;
    invalidate();
    if (!model)
        return;
    // Row numbers mean nothing after a reset, so the top row is remembered by its location while
    // the old rows can still be asked.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_saved = m_model->locationOf(m_top); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_selRow = -1;
        const int r = m_model->rowOf(m_saved);
        // A row that cannot be found again, given as a negative number, sends the view to the top.
        // The pixel offset is dropped either way, so the found row starts at the top edge.
        m_top = std::max(0, r);
        m_offset = 0;
        invalidate();
        clampAtEnd();
    });
    // Keeps the same row on top when rows above it come or go. With m_top 10, inserting rows 3 to
    // 5 gives 13 and removing them gives 7. If the top row is itself removed, as with rows 8 to
    // 12, the view moves to row 8, the first one after the gap.
    auto shifted = [this](int first, int last, bool inserted) {
        const int n = last - first + 1;
        if (m_top > first)
            m_top = inserted ? m_top + n : std::max(first, m_top - n);
        // A selection at or below the change would point at another row, so it is dropped; one
        // above keeps its number.
        if (m_selRow >= first)
            m_selRow = -1;
        // Layouts are cached by row number, so after a shift they would belong to the wrong rows.
        invalidate();
        clampAtEnd();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [shifted](const QModelIndex&, int f, int l) { shifted(f, l, true); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [shifted](const QModelIndex&, int f, int l) { shifted(f, l, false); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& a, const QModelIndex& b) {
                for (int r = a.row(); r <= b.row(); ++r)
                    invalidateRow(r);
                viewport()->update();
            });
    clampAtEnd();
}

int ConversationList::contentWidth() const
{
    // The lower bound keeps a very narrow view from wrapping text to nothing; the excess is
    // clipped. A viewport of 800 pixels gives 768.
    return std::max(120, viewport()->width() - 2 * kMargin);
}

// Drops every cached layout, which also ends all references obtained from layoutOf(). The position
// is left alone, so callers whose rows or heights may have changed follow up with clampAtEnd().
void ConversationList::invalidate()
{
    qDeleteAll(m_layouts);
    m_layouts.clear();
    syncScrollBar();
    viewport()->update();
}

void ConversationList::invalidateRow(int row)
{
    // take() gives null for a row that was not laid out, so any row number may be passed. The
    // caller asks for the repaint.
    if (Layout* l = m_layouts.take(row))
        delete l;
}

quint64 ConversationList::keyOf(const ConversationRow& row, int message) const
{
    return ((quint64(row.line) & 0xFFFFFFFFFFFFu) << 16) | quint64(quint16(message));
}

bool ConversationList::expanded(const ConversationRow& row, int message) const
{
    const auto it = m_expanded.constFind(m_model->sourceFile(row.source));
    return it != m_expanded.constEnd() && it->contains(keyOf(row, message));
}

bool ConversationList::isExpanded(int row, int message) const
{
    if (!m_model)
        return false;
    const ConversationRowPtr r = m_model->row(row);
    return r && expanded(*r, message);
}

// Stores the fold by file and key, then rebuilds just this row. Sets that become empty are
// removed, so m_expanded lists only files with something open.
void ConversationList::setExpanded(int row, int message, bool expanded)
{
    const ConversationRowPtr r = m_model ? m_model->row(row) : nullptr;
    if (!r)
        return;
    const QString file = m_model->sourceFile(r->source);
    if (expanded) {
        m_expanded[file].insert(keyOf(*r, message));
    } else if (auto it = m_expanded.find(file); it != m_expanded.end()) {
        it->remove(keyOf(*r, message));
        if (it->isEmpty())
            m_expanded.erase(it);
    }
    // Opening or folding replaces the documents, so text positions in the old one no longer hold.
    if (m_selRow == row)
        m_selRow = -1;
    invalidateRow(row);
    // Folding can shorten the row enough to leave blank space below the last one.
    clampAtEnd();
    viewport()->update();
}

// Decides whether an agent message needs a name above it, by the nearest earlier message that has
// a voice. Text, then a tool call: no heading on the call. A tool call, then text: the text gets
// one. After a prompt, a tool result or a message of another source, any agent piece gets one. If
// nothing is found, the heading is shown.
QString ConversationList::speakerHeading(const ConversationRow& r, int i, int rowIndex)
{
    const Message& m = r.messages[size_t(i)];
    if (voiceOf(m) != Voice::Agent)
        return {};
    // The message shown before it, meta lines aside: an answer that goes on
    // from the agent's own previous piece needs no heading, unless it is
    // prose after a folded piece (thinking, a tool call).
    std::optional<std::pair<Voice, Kind>> before;
    bool sameSource = true;
    bool known = false;
    // The row's own earlier messages come first; these share its source, so sameSource stays true.
    for (int k = i - 1; k >= 0 && !known; --k)
        if (voiceOf(r.messages[size_t(k)]) != Voice::None) {
            before = {{voiceOf(r.messages[size_t(k)]), r.messages[size_t(k)].kind}};
            known = true;
        }
    // Looks back over 16 rows at most, which bounds the work when many rows hold nothing but meta
    // lines. A sub-agent header ends the search, so the first agent piece after it is named
    // afresh.
    for (int p = rowIndex - 1; !known && p >= 0 && p >= rowIndex - 16; --p) {
        const ConversationRowPtr prev = m_model->row(p);
        if (!prev || prev->header)
            break;
        for (int k = int(prev->messages.size()) - 1; k >= 0; --k)
            if (voiceOf(prev->messages[size_t(k)]) != Voice::None) {
                before = {{voiceOf(prev->messages[size_t(k)]), prev->messages[size_t(k)].kind}};
                sameSource = prev->source == r.source;
                known = true;
                break;
            }
    }
    if (before && sameSource && before->first == Voice::Agent &&
        (m.kind != Kind::Text || before->second == Kind::Text))
        return {};
    return r.subAgent ? tr("Sub-agent: %1").arg(subAgentName(r))
                      : AgentStyle::title(m_model->agent());
}

// Gives the speaker without the time that makeLayout() adds. Meta messages and indexes out of
// range give an empty string.
QString ConversationList::headingOf(int row, int message)
{
    const ConversationRowPtr r = m_model ? m_model->row(row) : nullptr;
    if (!r || message < 0 || message >= int(r->messages.size()))
        return {};
    switch (voiceOf(r->messages[size_t(message)])) {
    case Voice::User:
        return r->subAgent ? tr("Sub-agent: %1").arg(subAgentName(*r)) : tr("You");
    case Voice::Result:
        return tr("Tool result");
    case Voice::Agent:
        return speakerHeading(*r, message, row);
    case Voice::None:
        break;
    }
    return {};
}

// Stacks the row's blocks from top to bottom, with `y` as the running position, and records where
// each one goes; nothing is painted. A row the model does not have gives an empty layout of height
// 0. Needs a model.
std::unique_ptr<ConversationList::Layout> ConversationList::makeLayout(int row)
{
    auto layout = std::make_unique<Layout>();
    const ConversationRowPtr r = m_model->row(row);
    if (!r)
        return layout;
    const QPalette pal = palette();
    const QColor dim = Style::secondary(pal);
    const QFont base = font();
    const QFont fixed = [&] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // A font sized in pixels reports a point size of -1; the system's fixed font then keeps
        // its own size.
        f.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.95 : f.pointSizeF());
        return f;
    }();
    const QFontMetrics fm(base);
    // Footer heights are measured with the caption font, the one paintEvent() draws them in; the
    // two must agree.
    const QFontMetrics small(Style::caption(base));
    const int width = contentWidth();
    // Half a row gap here and half at the end make one full gap between neighbouring rows. A
    // single block 20 high gives y = 3, then 3 + 20 + 6 = 29, and a row height of 29 - 6 + 3 = 26.
    int y = r->header || !r->messages.empty() ? kRowGap / 2 : 0;

    // Builds a body without margins, so that block offsets alone place it. An invalid `color`
    // leaves the text in the palette's colour; a valid one is merged over the whole document last,
    // after the Markdown styling, and so also covers links and code.
    auto makeDoc = [&](const QString& text, bool markdown, const QFont& f, const QColor& color,
                       bool italic) {
        auto doc = std::make_unique<QTextDocument>();
        doc->setDocumentMargin(0);
        QFont docFont = f;
        docFont.setItalic(italic);
        doc->setDefaultFont(docFont);
        if (markdown) {
            doc->setMarkdown(cut(text), QTextDocument::MarkdownDialectGitHub);
            styleMarkdown(doc.get(), fixed, pal);
        } else {
            doc->setPlainText(cut(text));
        }
        if (color.isValid()) {
            QTextCursor c(doc.get());
            c.select(QTextCursor::Document);
            QTextCharFormat fmt;
            fmt.setForeground(color);
            c.mergeCharFormat(fmt);
        }
        return doc;
    };

    // The fold state of a group belongs to the model, because folding it changes which rows exist.
    // m_expanded covers single messages only.
    if (r->header) {
        Block b;
        const bool open = !m_model->isCollapsed(r->source);
        QString text = (open ? QStringLiteral("\u25be ") : QStringLiteral("\u25b8 ")) +
                       tr("Sub-agent %1").arg(r->agent);
        if (r->agentSession) {
            qint64 tokens = 0;
            double cost = 0;
            for (const UsageRecord& u : r->agentSession->records) {
                tokens += u.input + u.output + u.cacheWrite + u.cacheRead;
                cost += recordCost(u, m_model->prices());
            }
            text += QStringLiteral(" \u00b7 ") +
                    (tokens == 1 ? tr("1 token") : tr("%1 tokens").arg(fmtTokens(tokens))) +
                    QStringLiteral(" \u00b7 ") + costText(cost);
        }
        b.caption = text;
        b.captionBold = true;
        b.captionColor = pal.color(QPalette::Text);
        b.foldable = true;
        b.expanded = open;
        b.y = y;
        b.height = fm.lineSpacing() + 4;
        y += b.height + kBlockGap;
        layout->blocks.push_back(std::move(b));
    }
    // Rows that name an agent are set in, so a sub-agent's messages stand apart from the main
    // conversation.
    const int indent = r->agent.isEmpty() ? 0 : kIndent;
    for (int i = 0; i < int(r->messages.size()); ++i) {
        const Message& m = r->messages[size_t(i)];
        Block b;
        b.message = i;
        b.expanded = expanded(*r, i);
        b.captionColor = dim;
        b.captionX = indent;
        b.docX = indent;
        const QString mark = b.expanded ? QStringLiteral("\u25be ") : QStringLiteral("\u25b8 ");
        switch (m.kind) {
        case Kind::Prompt:
            b.caption =
                (r->subAgent ? tr("Sub-agent: %1").arg(subAgentName(*r)) : tr("You")) +
                (m.time ? QStringLiteral(" \u00b7 ") + timeText(m.time, m_showDates) : QString());
            b.captionBold = true;
            // Prompts are shown as plain text, so characters that Markdown would consume stay
            // visible.
            b.doc = makeDoc(m.text, false, base, {}, false);
            b.background = Style::withAlpha(pal.color(QPalette::Highlight), 0.10);
            b.backgroundX = indent;
            b.captionX = indent + kPad;
            b.docX = indent + kPad;
            break;
        case Kind::Meta: {
            b.foldable = true;
            bool more = false;
            // The first line stays as the caption when the piece is open, and the body then shows
            // the whole text, first line included.
            b.caption = mark + firstLines(m.text, 1, &more);
            // Folded pieces get no document, which spares the layout of text nobody has opened.
            if (b.expanded)
                b.doc = makeDoc(m.text, false, Style::caption(base), dim, false);
            b.docX = indent + kIndent;
            break;
        }
        case Kind::Text:
            // Empty text leaves the block without a body; unless it has a usage footer, it is
            // skipped further down.
            if (!m.text.isEmpty())
                b.doc = makeDoc(m.text, true, base, m.isError ? Style::red() : QColor(), false);
            break;
        case Kind::Thinking:
            b.foldable = true;
            b.caption = mark + tr("Thinking");
            if (b.expanded)
                b.doc = makeDoc(m.text, false, base, dim, true);
            b.docX = indent + kIndent;
            break;
        case Kind::ToolUse:
            b.foldable = true;
            b.caption = mark + m.tool + QStringLiteral("  ") + m.summary;
            b.captionColor = pal.color(QPalette::Text);
            if (b.expanded)
                b.doc = makeDoc(ConversationMarkdown::prettyJson(m.text), false, fixed, {}, false);
            b.docX = indent + kIndent;
            break;
        case Kind::ToolResult: {
            b.foldable = true;
            b.caption = mark + (m.isError ? tr("Tool result: error") : tr("Tool result"));
            if (m.isError)
                b.captionColor = Style::red();
            bool more = false;
            // A folded result still shows its start: one of 5 lines shows 3 and a line with an
            // ellipsis. When open, `more` stays false and no ellipsis is added.
            const QString shown = b.expanded ? m.text : firstLines(m.text, kFoldedLines, &more);
            if (!shown.isEmpty() || more)
                b.doc = makeDoc(more ? shown + QStringLiteral("\n\u2026") : shown, false, fixed,
                                m.isError ? Style::red() : dim, false);
            b.docX = indent + kIndent;
            break;
        }
        }
        // `costs` runs parallel to `messages`, so it needs an entry at the index of every message
        // with usage.
        if (m.hasUsage)
            b.footer = usageLine(m, r->costs[size_t(i)], m_showDates);
        int h = 0;
        if (!b.caption.isEmpty())
            h += fm.lineSpacing();
        if (b.doc) {
            if (b.background.isValid())
                h += kPad / 2;
            // The width must be set before the height is read, since wrapping decides the height.
            // A tinted prompt also keeps kPad free on the right: with a width of 768 and docX 6,
            // the text gets 756.
            b.doc->setTextWidth(std::max(40, width - b.docX - (b.background.isValid() ? kPad : 0)));
            b.docY = h;
            h += int(std::ceil(b.doc->size().height()));
            if (b.background.isValid())
                h += kPad;
            if (!m_needle.isEmpty()) {
                // The search ignores case and runs over the text as laid out, so a folded result
                // is searched in its visible lines only and captions are not searched. Each find
                // starts after the previous match, so matches do not overlap: "aa" occurs twice in
                // "aaaa".
                QTextCursor c = b.doc->find(m_needle);
                while (!c.isNull()) {
                    b.matches.push_back(c);
                    c = b.doc->find(m_needle, c);
                }
                if (m_current && m_current->at == ConversationModel::Location{r->source, r->line} &&
                    m_current->message == i)
                    b.currentMatch = m_current->occurrence;
            }
            // Appended after the matches of the search text, so the index in currentMatch still
            // points at the right one when both are set.
            if (!m_hitWords.isEmpty() && m_hitAt == ConversationModel::Location{r->source, r->line})
                for (const QString& word : std::as_const(m_hitWords))
                    for (QTextCursor c = b.doc->find(word); !c.isNull(); c = b.doc->find(word, c))
                        b.matches.push_back(c);
        }
        if (!b.footer.isEmpty()) {
            b.footerY = h + 2;
            h += small.lineSpacing() + 2;
        }
        // This comes before the heading, so a message with nothing to show does not leave a
        // speaker's name standing alone.
        if (h == 0)
            continue;
        // Who speaks, above the first piece of each answer and above prose
        // that follows a folded piece.
        if (const QString heading = speakerHeading(*r, i, row); !heading.isEmpty()) {
            // The heading is a separate block without a fold or a body. It sits 2 pixels above its
            // message instead of kBlockGap, so that the two read as one.
            Block head;
            head.message = i;
            head.caption =
                heading +
                (m.time ? QStringLiteral(" \u00b7 ") + timeText(m.time, m_showDates) : QString());
            head.captionBold = true;
            head.captionColor = pal.color(QPalette::Text);
            head.captionX = indent;
            head.y = y;
            head.height = fm.lineSpacing();
            y += head.height + 2;
            layout->blocks.push_back(std::move(head));
        }
        b.y = y;
        b.height = h;
        y += h + kBlockGap;
        layout->blocks.push_back(std::move(b));
    }
    // Takes back the gap added after the last block.
    layout->height = layout->blocks.empty() ? 0 : y - kBlockGap + kRowGap / 2;
    return layout;
}

// Returns the cached layout or makes it. The reference holds until the layouts are dropped or a
// later call trims the cache, so don't keep it across calls for other rows. Needs a model.
const ConversationList::Layout& ConversationList::layoutOf(int row)
{
    // Every layout is wrapped to one width. Checking it here means a resize needs no handling of
    // its own.
    if (m_layoutWidth != contentWidth()) {
        qDeleteAll(m_layouts);
        m_layouts.clear();
        m_layoutWidth = contentWidth();
    }
    if (Layout* l = m_layouts.value(row))
        return *l;
    // Keep the layouts near the rows on screen.
    if (m_layouts.size() > 600) {
        // Distance is measured from m_top, so up to 401 layouts around the top row survive.
        // Walking far from m_top can delete layouts made moments ago; they are then simply built
        // again.
        for (auto it = m_layouts.begin(); it != m_layouts.end();) {
            if (std::abs(it.key() - m_top) > 200) {
                delete it.value();
                it = m_layouts.erase(it);
            } else {
                ++it;
            }
        }
    }
    Layout* l = makeLayout(row).release();
    m_layouts.insert(row, l);
    return *l;
}

void ConversationList::syncScrollBar()
{
    const int rows = m_model ? m_model->rowCount() : 0;
    // Setting the range or the value makes Qt call scrollContentsBy() at once, which would reset
    // m_offset to 0. The flag keeps these changes from being taken for the user's.
    m_syncing = true;
    QScrollBar* bar = verticalScrollBar();
    // A value is the number of the top row, so even the last row can be asked for; clampAtEnd()
    // then moves the view back up to fill it.
    bar->setRange(0, std::max(0, rows - 1));
    bar->setPageStep(std::max(1, std::min(rows, 20)));
    bar->setSingleStep(1);
    bar->setValue(m_top);
    m_syncing = false;
}

// Restores a usable position after rows, heights or the viewport changed. It adds up heights from
// the top row until the viewport is full. If the rows run out first, say 300 pixels of content in
// a view of 500, and something lies above, the view moves to the end.
void ConversationList::clampAtEnd()
{
    if (!m_model)
        return;
    const int rows = m_model->rowCount();
    m_top = std::clamp(m_top, 0, std::max(0, rows - 1));
    const int h = viewport()->height();
    int shown = -m_offset;
    int r = m_top;
    for (; r < rows && shown < h; ++r)
        shown += layoutOf(r).height;
    // Without the test for content above, a conversation shorter than the view would be sent to
    // its end for nothing.
    if (r >= rows && shown < h && (m_top > 0 || m_offset > 0))
        scrollToEnd();
    syncScrollBar();
    viewport()->update();
}

void ConversationList::scrollToTop()
{
    m_top = m_offset = 0;
    syncScrollBar();
    viewport()->update();
}

// Adds up heights from the last row upwards until they fill the view. For a view of 500 and last
// rows of 300, 180 and 200, the sums are 200, 380 and 680: the row of 300 becomes the top row,
// with an offset of 680 - 500 = 180.
void ConversationList::scrollToEnd()
{
    if (!m_model)
        return;
    const int need = viewport()->height();
    int acc = 0;
    int r = m_model->rowCount() - 1;
    for (; r >= 0; --r) {
        acc += layoutOf(r).height;
        if (acc >= need)
            break;
    }
    // All the rows together are shorter than the view, so they start at the top.
    if (r < 0) {
        m_top = m_offset = 0;
    } else {
        m_top = r;
        m_offset = acc - need;
    }
    syncScrollBar();
    viewport()->update();
}

bool ConversationList::atEnd()
{
    if (!m_model)
        return true;
    const int rows = m_model->rowCount();
    int shown = -m_offset;
    int r = m_top;
    // Goes on at exactly the view's height, so that rows of height 0 at the end don't count as
    // content below.
    for (; r < rows && shown <= viewport()->height(); ++r)
        shown += layoutOf(r).height;
    return r >= rows && shown <= viewport()->height();
}

// Moves by pixels, down for a positive dy, and turns the result back into a row and an offset
// within it. Only the rows passed over are laid out.
void ConversationList::scrollBy(int dy)
{
    if (!m_model || m_model->rowCount() == 0)
        return;
    m_offset += dy;
    // Moving up borrows the heights of the rows above: row 5 at offset 10 with dy -50 gives -40,
    // and a row 4 of height 60 turns that into row 4 at offset 20.
    while (m_offset < 0 && m_top > 0) {
        --m_top;
        m_offset += layoutOf(m_top).height;
    }
    if (m_offset < 0)
        m_offset = 0;
    const int rows = m_model->rowCount();
    // The last row is never stepped past; an offset too large for it is corrected by clampAtEnd().
    while (m_top < rows - 1 && m_offset >= layoutOf(m_top).height) {
        m_offset -= layoutOf(m_top).height;
        ++m_top;
    }
    clampAtEnd();
}

// Puts the row at the top edge, or the given message a quarter of the view below it, leaving some
// context above. A block at 700 in a view of 400 gives an offset of 600. Unknown rows are ignored.
void ConversationList::showRow(int row, int message)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    m_top = row;
    m_offset = 0;
    if (message >= 0) {
        const Layout& l = layoutOf(row);
        // The loop runs on after a match, so the message's body wins over the heading that shares
        // its index.
        for (const Block& b : l.blocks)
            if (b.message == message)
                m_offset = std::max(0, b.y - viewport()->height() / 4);
    }
    clampAtEnd();
}

// `current` is copied, so it need not outlive the call; null means no match stands out. Matches
// are stored in the layouts, which is why they are all dropped. Hit words give way to the new
// search text.
void ConversationList::setHighlight(const QString& needle, const ConversationModel::Match* current)
{
    m_hitWords.clear();
    m_needle = needle;
    m_current.reset();
    if (current)
        m_current = *current;
    invalidate();
}

void ConversationList::setHitWords(const QStringList& words, const ConversationModel::Location& at)
{
    m_hitWords = words;
    m_hitWords.removeAll(QString());
    m_hitAt = at;
    invalidate();
}

void ConversationList::clearHitWords()
{
    // Runs at every key and mouse press, so it must cost nothing when there are no words;
    // otherwise each press would lay out the view again.
    if (m_hitWords.isEmpty())
        return;
    m_hitWords.clear();
    invalidate();
}

void ConversationList::setShowDates(bool on)
{
    if (m_showDates == on)
        return;
    // Times are written into captions and footers when a row is laid out, so the layouts must be
    // rebuilt.
    m_showDates = on;
    invalidate();
}

// Called by Qt when the scroll bar moves. The distances are ignored: the bar's value is the new
// top row, so dragging moves by whole rows.
void ConversationList::scrollContentsBy(int, int)
{
    if (m_syncing)
        return;
    m_top = verticalScrollBar()->value();
    m_offset = 0;
    clampAtEnd();
}

void ConversationList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width is noticed by layoutOf(); a taller view can leave blank space at the end, which
    // is closed here.
    clampAtEnd();
}

void ConversationList::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        invalidate();
}

void ConversationList::wheelEvent(QWheelEvent* event)
{
    const QPoint pixels = event->pixelDelta();
    // Touchpads report pixels, which are used as they are. A wheel notch is 120 units and moves
    // three lines: with a line of 18 pixels, 120 * 3 * 18 / 120 = 54. Dividing last keeps small
    // turns from vanishing: 15 units still give 6 pixels.
    const int dy = !pixels.isNull()
                       ? -pixels.y()
                       : -event->angleDelta().y() * 3 * fontMetrics().lineSpacing() / 120;
    scrollBy(dy);
    event->accept();
}

void ConversationList::keyPressEvent(QKeyEvent* event)
{
    // Comes first, so keys not handled here clear the marked words as well.
    clearHitWords();
    const int line = fontMetrics().lineSpacing();
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
    } else if (event->key() == Qt::Key_Down) {
        scrollBy(3 * line);
    } else if (event->key() == Qt::Key_Up) {
        scrollBy(-3 * line);
    } else if (event->key() == Qt::Key_PageDown || event->key() == Qt::Key_Space) {
        // One line less than the view, so the last line read stays visible after paging.
        scrollBy(viewport()->height() - line);
    } else if (event->key() == Qt::Key_PageUp) {
        scrollBy(-(viewport()->height() - line));
    } else if (event->key() == Qt::Key_Home) {
        scrollToTop();
    } else if (event->key() == Qt::Key_End) {
        scrollToEnd();
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        // Returns before accept(), so the base class decides whether the key goes on to the
        // parent.
        return;
    }
    event->accept();
}

void ConversationList::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    if (!m_model)
        return;
    const QPalette pal = palette();
    const QFont base = font();
    const QFont captionFont = Style::caption(base);
    QFont bold = base;
    bold.setBold(true);
    const QFontMetrics fm(base);
    const int rows = m_model->rowCount();
    const int h = viewport()->height();
    const int width = contentWidth();
    // The first row may begin above the viewport; the loop stops once the view is full, so the
    // cost does not grow with the conversation.
    int y = -m_offset;
    for (int r = m_top; r < rows && y < h; ++r) {
        const Layout& l = layoutOf(r);
        for (int bi = 0; bi < int(l.blocks.size()); ++bi) {
            const Block& b = l.blocks[size_t(bi)];
            const int top = y + b.y;
            // Long rows can hold many blocks outside the view; these are skipped.
            if (top > h || top + b.height < 0)
                continue;
            if (b.background.isValid())
                p.fillRect(QRect(kMargin + b.backgroundX, top, width - b.backgroundX, b.height),
                           b.background);
            if (!b.caption.isEmpty()) {
                p.setFont(b.captionBold ? bold : base);
                p.setPen(b.captionColor);
                const QRect cap(kMargin + b.captionX, top, width - b.captionX, fm.lineSpacing());
                p.drawText(cap, Qt::AlignLeft | Qt::AlignVCenter,
                           fm.elidedText(b.caption, Qt::ElideRight, cap.width()));
            }
            if (b.doc) {
                p.save();
                p.translate(kMargin + b.docX, top + b.docY);
                QAbstractTextDocumentLayout::PaintContext ctx;
                ctx.palette = pal;
                ctx.palette.setColor(QPalette::Text, pal.color(QPalette::Text));
                // The clip is in the document's own coordinates, where the view's top edge lies at
                // -(top + docY). With the block at -300 and docY 20, drawing starts at 280, so a
                // long body is not drawn from its beginning.
                ctx.clip = QRectF(0, -top - b.docY, width, h);
                for (int k = 0; k < int(b.matches.size()); ++k) {
                    QAbstractTextDocumentLayout::Selection s;
                    s.cursor = b.matches[size_t(k)];
                    s.format.setBackground(k == b.currentMatch
                                               ? Style::orange()
                                               : Style::withAlpha(Style::orange(), 0.35));
                    ctx.selections.append(s);
                }
                // Added after the matches, so the selection stays visible where it covers one.
                // m_selBlock is an index into this very layout.
                if (m_selRow == r && m_selBlock == bi && m_selAnchor != m_selPos) {
                    QAbstractTextDocumentLayout::Selection s;
                    s.cursor = QTextCursor(b.doc.get());
                    s.cursor.setPosition(m_selAnchor);
                    s.cursor.setPosition(m_selPos, QTextCursor::KeepAnchor);
                    s.format.setBackground(pal.color(QPalette::Highlight));
                    s.format.setForeground(pal.color(QPalette::HighlightedText));
                    ctx.selections.append(s);
                }
                b.doc->documentLayout()->draw(&p, ctx);
                p.restore();
            }
            if (!b.footer.isEmpty()) {
                p.setFont(captionFont);
                p.setPen(Style::secondary(pal));
                const QFontMetrics cm(captionFont);
                const QRect foot(kMargin + b.docX, top + b.footerY, width - b.docX,
                                 cm.lineSpacing());
                p.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter,
                           cm.elidedText(b.footer, Qt::ElideRight, foot.width()));
            }
        }
        y += l.height;
    }
}

// Finds the row and block under a viewport position by the same walk as paintEvent(). Outside all
// rows the hit stays as constructed; callers take a negative row or block as nothing hit.
ConversationList::Hit ConversationList::hitAt(const QPoint& pos)
{
    Hit hit;
    if (!m_model)
        return hit;
    const int rows = m_model->rowCount();
    int y = -m_offset;
    for (int r = m_top; r < rows && y < viewport()->height(); ++r) {
        const Layout& l = layoutOf(r);
        if (pos.y() >= y && pos.y() < y + l.height) {
            hit.row = r;
            for (int bi = 0; bi < int(l.blocks.size()); ++bi) {
                const Block& b = l.blocks[size_t(bi)];
                // The gap below a block counts as part of it, so there are no dead strips between
                // pieces.
                if (pos.y() >= y + b.y && pos.y() < y + b.y + b.height + kBlockGap) {
                    hit.block = bi;
                    hit.onCaption =
                        !b.caption.isEmpty() && pos.y() < y + b.y + fontMetrics().lineSpacing();
                    // In the coordinates of the block's document, ready for its hitTest(); it can
                    // be negative, for example on the caption.
                    hit.inBlock = pos - QPoint(kMargin + b.docX, y + b.y + b.docY);
                    break;
                }
            }
            return hit;
        }
        y += l.height;
    }
    return hit;
}

// Gives -1 as the message both where nothing is hit and on a sub-agent header, which has a row but
// no message.
std::pair<int, int> ConversationList::messageAt(const QPoint& viewportPos)
{
    const Hit hit = hitAt(viewportPos);
    if (hit.row < 0 || hit.block < 0)
        return {-1, -1};
    return {hit.row, layoutOf(hit.row).blocks[size_t(hit.block)].message};
}

// An invalid rectangle means the row is not on screen. The top row's rectangle can start at a
// negative y.
QRect ConversationList::rowRect(int row)
{
    if (!m_model)
        return {};
    int y = -m_offset;
    for (int r = m_top; r < m_model->rowCount() && y < viewport()->height(); ++r) {
        const int h = layoutOf(r).height;
        if (r == row)
            return QRect(0, y, viewport()->width(), h);
        y += h;
    }
    return {};
}

void ConversationList::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    // Must come before hitAt(): it can drop all layouts, and with them the block found.
    clearHitWords();
    // Other buttons leave the selection as it is, so the context menu can still copy it.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Hit hit = hitAt(event->position().toPoint());
    const int oldRow = m_selRow;
    m_selRow = -1;
    if (hit.row >= 0 && hit.block >= 0) {
        const Block& b = layoutOf(hit.row).blocks[size_t(hit.block)];
        if (hit.onCaption && b.foldable) {
            if (b.message < 0) {
                const ConversationRowPtr r = m_model->row(hit.row);
                m_model->setCollapsed(r->source, !m_model->isCollapsed(r->source));
            } else {
                setExpanded(hit.row, b.message, !b.expanded);
            }
            // Both calls can drop the layout that `b` refers to, so nothing may touch it after
            // them.
            return;
        }
        if (b.doc) {
            m_selRow = hit.row;
            m_selBlock = hit.block;
            // Anchor and end start out equal, which counts as an empty selection until the mouse
            // moves.
            m_selAnchor = m_selPos =
                b.doc->documentLayout()->hitTest(QPointF(hit.inBlock), Qt::FuzzyHit);
            m_selecting = true;
        }
    }
    if (oldRow != m_selRow)
        Q_EMIT selectionChanged();
    viewport()->update();
}

// Extends the selection within the block where it began; it cannot run on into another one. If
// that row has left the screen, the move is ignored.
void ConversationList::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting || m_selRow < 0)
        return;
    const QRect rect = rowRect(m_selRow);
    if (!rect.isValid())
        return;
    const Block& b = layoutOf(m_selRow).blocks[size_t(m_selBlock)];
    if (!b.doc)
        return;
    const QPointF inDoc = event->position() - QPointF(kMargin + b.docX, rect.top() + b.y + b.docY);
    int pos = b.doc->documentLayout()->hitTest(inDoc, Qt::FuzzyHit);
    // Above or below the body, the selection reaches to its start or end. The character count
    // includes the final paragraph mark, so the last valid position is one less.
    if (inDoc.y() < 0)
        pos = 0;
    else if (inDoc.y() > b.doc->size().height())
        pos = b.doc->characterCount() - 1;
    if (pos >= 0 && pos != m_selPos) {
        m_selPos = pos;
        viewport()->update();
        Q_EMIT selectionChanged();
    }
}

void ConversationList::mouseReleaseEvent(QMouseEvent* event)
{
    m_selecting = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// Being const, it reads the cache and does not lay anything out: a selected row without a cached
// layout gives an empty string.
QString ConversationList::selectedText() const
{
    if (m_selRow < 0 || m_selAnchor == m_selPos)
        return {};
    const Layout* l = m_layouts.value(m_selRow);
    if (!l || m_selBlock >= int(l->blocks.size()) || !l->blocks[size_t(m_selBlock)].doc)
        return {};
    QTextCursor c(l->blocks[size_t(m_selBlock)].doc.get());
    c.setPosition(m_selAnchor);
    c.setPosition(m_selPos, QTextCursor::KeepAnchor);
    // Qt separates paragraphs and lines with special Unicode characters in a cursor's text; other
    // programs expect plain newlines.
    return c.selectedText()
        .replace(QChar::ParagraphSeparator, u'\n')
        .replace(QChar::LineSeparator, u'\n');
}

// Picks the first block of the message that has a body, which passes over its heading. If there is
// none, as with folded thinking, the old selection stays. Needs a model.
void ConversationList::selectAllOf(int row, int message)
{
    const Layout& l = layoutOf(row);
    for (int bi = 0; bi < int(l.blocks.size()); ++bi) {
        const Block& b = l.blocks[size_t(bi)];
        if (b.message == message && b.doc) {
            m_selRow = row;
            m_selBlock = bi;
            m_selAnchor = 0;
            m_selPos = b.doc->characterCount() - 1;
            viewport()->update();
            Q_EMIT selectionChanged();
            return;
        }
    }
}

void ConversationList::copySelection() const
{
    const QString text = selectedText();
    // An empty selection leaves the clipboard's content alone.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

// Works from the message and not from its layout, so folding and the length limit don't shorten
// the result.
QString ConversationList::markdownOf(int row, int message) const
{
    const ConversationRowPtr r = m_model ? m_model->row(row) : nullptr;
    if (!r || message < 0 || message >= int(r->messages.size()))
        return {};
    return ConversationMarkdown::message(r->messages[size_t(message)]);
}

void ConversationList::contextMenuEvent(QContextMenuEvent* event)
{
    const auto [row, message] = messageAt(event->pos());
    // Sub-agent headers and empty space get no menu. Past this point the model and the message are
    // known to exist.
    if (row < 0 || message < 0)
        return;
    // What the actions copy is taken now: the rows may change while the
    // menu is open.
    const QString selected = selectedText();
    const ConversationRowPtr r = m_model->row(row);
    // A selection wins even if it lies in another message than the one clicked. The Markdown
    // action takes the whole clicked message regardless.
    const QString plain = selected.isEmpty() ? r->messages[size_t(message)].text : selected;
    const QString markdown = markdownOf(row, message);
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(tr("Copy")), &QAction::triggered, menu,
            [plain] { QGuiApplication::clipboard()->setText(plain); });
    connect(menu->addAction(tr("Copy as Markdown")), &QAction::triggered, menu,
            [markdown] { QGuiApplication::clipboard()->setText(markdown); });
    menu->popup(event->globalPos());
}

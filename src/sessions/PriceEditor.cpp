/*
 * Shows a price table as an editable grid and hands it back when Save is pressed. The model holds
 * the working copy: key edits reach it with each keystroke, number fields only when editing
 * finishes, and a refused number is replaced by the row's value. Adding, removing, loading or
 * resetting rows makes the model emit rowsReset, upon which the whole grid is built anew. What
 * must outlive such a rebuild is therefore kept outside the widgets: open rows by id, the scroll
 * position, and the index of a row just removed.
 */
#include "sessions/PriceEditor.h"

#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "sessions/PriceEditorModel.h"
#include "widgets/Icons.h"
#include "widgets/Style.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// The key column is at least this wide, however short the built-in keys are.
constexpr int kMinKeyWidth = 110;
// Both the fixed width of a price field and the least width of its column, in the title grid as in
// the row grid.
constexpr int kPriceWidth = 80;
// Grid columns: disclosure, key, the five prices, remove.
constexpr int kKeyColumn = 1;
constexpr int kRemoveColumn = 7;
constexpr int kColumns = 8;

// The mark is a dynamic property on the field itself, so isMarkedInvalid can be static and the
// dialog needs no list of marked fields that a rebuild would have to clean up.
const char* const kInvalidProperty = "invalidNumber";

// The grid column of a price field, the same for a row's own prices and for
// its long-context ones.
int columnOf(PriceEditorModel::Field f)
{
    // Spelled out because the enum order is not the column order: CacheRead comes before
    // CacheWrite1h in the enum but stands to the right of it on screen.
    switch (f) {
    case PriceEditorModel::Input:
    case PriceEditorModel::LongInput:
        return 2;
    case PriceEditorModel::Output:
    case PriceEditorModel::LongOutput:
        return 3;
    case PriceEditorModel::CacheWrite:
    case PriceEditorModel::LongCacheWrite:
        return 4;
    case PriceEditorModel::CacheWrite1h:
    case PriceEditorModel::LongCacheWrite1h:
        return 5;
    // CacheRead and LongCacheRead end up here, in the last price column.
    default:
        return 6;
    }
}

bool isLongField(PriceEditorModel::Field f)
{
    // Holds as long as the enum lists the five long-context fields after the row's own five,
    // starting with LongInput.
    return f >= PriceEditorModel::LongInput;
}

// The grid rows of table row r: its own line and its long-context line.
int mainLine(int r)
{
    // Each table row takes two grid rows: table row 3 has its own line in grid row 6 and its
    // long-context line in grid row 7.
    return 2 * r;
}
int longLine(int r)
{
    return 1 + 2 * r;
}

// A function rather than a constant, so the text is translated at the time a row is built, not
// during static initialization, before any translator can be installed.
QString kDefaultRowNote()
{
    return QCoreApplication::translate("PriceEditor",
                                       "The default row prices every model no other row matches");
}

} // namespace

// The order of the steps matters. The column widths are measured before either grid is laid out,
// and the scroll area and the rowsReset connection are in place before load(), whose signal builds
// the first rows.
PriceEditor::PriceEditor(Store* store, QWidget* parent)
    : QDialog(parent), m_store(store), m_model(new PriceEditorModel(this)), m_gridHost(new QWidget),
      m_grid(new QGridLayout), m_addRow(new QPushButton(tr("Add Row"), this)),
      m_reset(new QPushButton(tr("Reset to Defaults"), this)),
      m_storedIn(new QLabel(tr("Stored in %1").arg(storedInText()), this)),
      m_cancel(new QPushButton(tr("Cancel"), this)), m_save(new QPushButton(tr("Save"), this))
{
    setObjectName(QStringLiteral("PriceEditor"));
    setWindowTitle(tr("Price Table"));
    // Only the parent window and its ancestors are blocked while the dialog is open; other windows
    // of the program stay usable.
    setWindowModality(Qt::WindowModal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* title = new QLabel(tr("Price Table"), this);
    title->setFont(Style::title(font(), 1.4));
    layout->addWidget(title);
    auto* note = new QLabel(tr("USD per million tokens. A row applies when its key appears in the "
                               "model name; \u201cdefault\u201d is the fallback."),
                            this);
    note->setFont(Style::caption(font()));
    note->setWordWrap(true);
    Style::makeSecondary(note);
    layout->addWidget(note);
    auto* tiers = new QLabel(tr("\u25b8 opens a row\u2019s long-context prices: a request whose "
                                "prompt (input and cache tokens) passes \u201cabove\u201d "
                                "tokens is priced at them, all its tokens; 0 means no such tier."),
                             this);
    tiers->setObjectName(QStringLiteral("tierNote"));
    tiers->setFont(Style::caption(font()));
    tiers->setWordWrap(true);
    Style::makeSecondary(tiers);
    layout->addWidget(tiers);

    // The key column fits the longest built-in key.
    {
        // With a longest key of 150 pixels the column becomes 170 wide; with one of 70 the sum is
        // 90, so the minimum of 110 applies. Keys the user types do not widen it.
        const QFontMetrics fm(font());
        int longest = 0;
        for (const PriceRow& r : PriceStore::defaults())
            longest = std::max(longest, fm.horizontalAdvance(r.key));
        // The field's frame and its text margins around the text.
        m_keyWidth = std::max(kMinKeyWidth, longest + 20);
        // This button and the one below are built just to ask the style for their size and go away
        // at the end of the block. They need the same settings as the real row buttons, or the
        // titles would not line up with the rows.
        QToolButton tool;
        tool.setAutoRaise(true);
        tool.setArrowType(Qt::RightArrow);
        m_disclosureWidth = tool.sizeHint().width();
        QPushButton remove(Icons::symbol(QStringLiteral("minus.circle")), QString());
        remove.setFlat(true);
        m_removeWidth = remove.sizeHint().width();
    }

    // The column titles stay above the rows as they scroll.
    auto* headerGrid = new QGridLayout;
    // The title grid is added to the dialog's layout and the row grid to the scrolled widget, so
    // the titles are not part of what scrolls.
    layoutColumns(headerGrid);
    layout->addLayout(headerGrid);

    // The rows stay together at the top of the scroll area.
    auto* hostLayout = new QVBoxLayout(m_gridHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    // m_grid was created without a parent; adding it here makes the host's layout its owner.
    hostLayout->addLayout(m_grid);
    hostLayout->addStretch(1);
    layoutColumns(m_grid);
    m_scroll = new QScrollArea(this);
    // The scroll area takes ownership of m_gridHost, which was created without a parent.
    m_scroll->setWidget(m_gridHost);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll, 1);

    QFont headerFont = Style::caption(font());
    headerFont.setBold(true);
    const QStringList headers = {QString(),        tr("Key"),         tr("Input"),
                                 tr("Output"),     tr("Cache write"), tr("Cache write 1h"),
                                 tr("Cache read"), QString()};
    // The titles follow the grid columns by index, with empty ones over the disclosure and remove
    // buttons, so the list must keep kColumns entries in the order columnOf gives.
    for (int c = 0; c < kColumns; ++c) {
        auto* h = new QLabel(headers.at(c), this);
        h->setObjectName(QStringLiteral("columnTitle"));
        h->setFont(headerFont);
        headerGrid->addWidget(h, 0, c, Qt::AlignLeft);
    }

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_addRow);
    bottom->addWidget(m_reset);
    bottom->addStretch(1);
    m_storedIn->setObjectName(QStringLiteral("storedIn"));
    m_storedIn->setFont(Style::caption(font()));
    // The label may shorten the home folder to "~"; the tooltip gives the path as PriceStore
    // returns it.
    m_storedIn->setToolTip(PriceStore::dir());
    Style::makeSecondary(m_storedIn);
    bottom->addWidget(m_storedIn);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_save);
    layout->addLayout(bottom);

    // Return presses Save, wherever the focus is; no other button takes it.
    for (QPushButton* b : {m_addRow, m_reset, m_cancel})
        b->setAutoDefault(false);
    m_save->setAutoDefault(true);
    m_save->setDefault(true);

    connect(m_addRow, &QPushButton::clicked, m_model, &PriceEditorModel::addRow);
    connect(m_reset, &QPushButton::clicked, m_model, &PriceEditorModel::resetToDefaults);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Return in a line edit first emits editingFinished, which commits the text, and then reaches
    // the dialog, which clicks Save. The value just typed is thus in the model before it is saved.
    connect(m_save, &QPushButton::clicked, this, [this] {
        // Return in a field whose text was just refused shows the refusal
        // rather than saving over it.
        if (m_refusedNow)
            return;
        m_model->save(m_store);
        accept();
    });
    connect(m_model, &PriceEditorModel::rowsReset, this, &PriceEditor::rebuildRows);

    // load() emits rowsReset, so the rows exist when it returns and the size hint below is taken
    // with them in place.
    m_model->load(store->prices());
    resize(qMax(sizeHint().width(), 760), qMax(sizeHint().height(), 420));
}

// The widths are copied into the grid, not looked up later, so the constructor must have measured
// them before it calls this.
void PriceEditor::layoutColumns(QGridLayout* grid) const
{
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The titles and the rows lie in two grids: the same widths line them up.
    grid->setColumnMinimumWidth(0, m_disclosureWidth);
    grid->setColumnMinimumWidth(kKeyColumn, m_keyWidth);
    // Columns 2 to 6, the five prices between the key and the remove button.
    for (int c = kKeyColumn + 1; c < kRemoveColumn; ++c)
        grid->setColumnMinimumWidth(c, kPriceWidth);
    grid->setColumnMinimumWidth(kRemoveColumn, m_removeWidth);
}

QString PriceEditor::storedInText()
{
    const QString dir = QDir::cleanPath(PriceStore::dir());
    const QString home = QDir::cleanPath(QDir::homePath());
    // With a home of /home/me, /home/me/.local/share becomes ~/.local/share. The slash in the
    // prefix test keeps a sibling such as /home/me2/data from being shortened to ~2/data.
    if (home != QLatin1String("/") && (dir == home || dir.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + dir.mid(home.size());
    return dir;
}

QLineEdit* PriceEditor::keyField(int row) const
{
    // The sign is tested before the cast, since a negative row would turn into a huge size_t. A
    // row out of range gives null, here and in the accessors below.
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].key : nullptr;
}

QLineEdit* PriceEditor::priceField(int row, int field) const
{
    // FieldCount is a member of the enum but not a field, so it is turned away as well.
    if (row < 0 || size_t(row) >= m_rows.size() || field < 0 ||
        field >= PriceEditorModel::FieldCount)
        return nullptr;
    return m_rows[size_t(row)].prices[size_t(field)];
}

QLineEdit* PriceEditor::longAboveField(int row) const
{
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].aboveField : nullptr;
}

QToolButton* PriceEditor::disclosureButton(int row) const
{
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].disclosure : nullptr;
}

QPushButton* PriceEditor::removeButton(int row) const
{
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].remove : nullptr;
}

bool PriceEditor::isExpanded(int row) const
{
    // Looked up by row id, not by position, so the answer stays with the row when others above it
    // are removed.
    return row >= 0 && row < m_model->rows().size() &&
           m_expanded.contains(m_model->rows().at(row).id);
}

bool PriceEditor::isMarkedInvalid(const QLineEdit* field)
{
    // A field that was not marked yet has no such property; the empty QVariant reads as false.
    return field && field->property(kInvalidProperty).toBool();
}

QLineEdit* PriceEditor::numberField(QWidget* parent)
{
    // No validator is set: unreadable text can be typed and is then explained to the user, where a
    // validator would silently swallow the keystrokes.
    auto* field = new QLineEdit(parent);
    field->setFixedWidth(kPriceWidth);
    field->setAlignment(Qt::AlignRight);
    return field;
}

void PriceEditor::markInvalid(QLineEdit* field, bool invalid, const QString& why)
{
    if (invalid) {
        // Style sheet and tooltip are set on the one field, so its neighbours keep their native
        // look.
        field->setStyleSheet(QStringLiteral("QLineEdit { border: 2px solid %1; border-radius: 3px;"
                                            " padding: 0px 1px; }")
                                 .arg(Style::red().name()));
        field->setToolTip(why);
        // At once, not after the usual hover delay.
        if (field->isVisible())
            QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), why, field);
    } else if (isMarkedInvalid(field)) {
        // Reached only for a field that was marked. An ordinary valid keystroke therefore neither
        // resets the style nor hides a tooltip that belongs to something else.
        field->setStyleSheet(QString());
        field->setToolTip(QString());
        if (QToolTip::isVisible())
            QToolTip::hideText();
    }
    // Set last, because the branch above still needs the field's previous state.
    field->setProperty(kInvalidProperty, invalid);
}

void PriceEditor::watchNumberField(QLineEdit* field, bool (*valid)(const QString&, const QLocale&))
{
    // textEdited fires for the user's typing but not for setText, so the text that refuse() puts
    // back does not wipe out the red frame it sets. The default locale is fetched on each edit, so
    // the check follows a change of it.
    connect(field, &QLineEdit::textEdited, this, [this, field, valid](const QString& text) {
        const bool bad = !valid(text, QLocale());
        markInvalid(field, bad,
                    !bad ? QString()
                    : PriceEditorModel::isNegativeText(text)
                        ? tr("Prices cannot be negative. Leaving the field keeps the current "
                             "value.")
                        : tr("\u201c%1\u201d is not a number. Leaving the field keeps the "
                             "current value.")
                              .arg(text));
    });
}

// `typed` is passed in because the field's text is overwritten at once, while the message still
// has to quote it.
void PriceEditor::refuse(QLineEdit* field, const QString& typed, const QString& shown)
{
    field->setText(shown);
    markInvalid(field, true,
                PriceEditorModel::isNegativeText(typed)
                    ? tr("Prices cannot be negative; the value stays %1.").arg(shown)
                    : tr("\u201c%1\u201d is not a number; the value stays %2.").arg(typed, shown));
    // The flag lasts for the current event only. Typing "abc" over 3 and pressing Return brings
    // back 3 with a red frame, and the Save click from that same key press finds the flag set and
    // does nothing. The zero timer then clears it, so a second Return saves.
    m_refusedNow = true;
    QTimer::singleShot(0, this, [this] { m_refusedNow = false; });
}

// Sets both the widgets and m_expanded. The widgets last until the next rebuild; the id in the set
// lets that rebuild restore the state.
void PriceEditor::setExpanded(int row, bool expanded)
{
    if (row < 0 || size_t(row) >= m_rows.size())
        return;
    RowWidgets& w = m_rows[size_t(row)];
    w.disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    for (QWidget* widget : std::as_const(w.longLine))
        widget->setVisible(expanded);
    const QUuid id = m_model->rows().at(row).id;
    if (expanded)
        m_expanded.insert(id);
    else
        m_expanded.remove(id);
}

// Runs on each rowsReset and replaces all row widgets instead of patching them. The connected
// lambdas capture row indexes, which stay right only because each change to the number or order of
// the rows comes through here.
void PriceEditor::rebuildRows()
{
    // A removed row leaves the others where they were on screen.
    const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    for (QWidget* w : std::as_const(m_rowWidgets)) {
        m_grid->removeWidget(w);
        w->hide();
        // Deletion has to wait: this often runs inside the clicked signal of one of these remove
        // buttons. They are hidden first so that the old widgets do not show among the new ones
        // meanwhile.
        w->deleteLater();
    }
    m_rowWidgets.clear();
    // The structs hold plain pointers to the widgets just scheduled for deletion, so the accessors
    // must not find them any more.
    m_rows.clear();

    const PriceTable& rows = m_model->rows();
    // Sized once before the loop, so the references taken to its elements stay valid while the
    // rows are filled in.
    m_rows.resize(size_t(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        RowWidgets& w = m_rows[size_t(r)];
        w.prices.assign(PriceEditorModel::FieldCount, nullptr);

        w.disclosure = new QToolButton(m_gridHost);
        w.disclosure->setAutoRaise(true);
        w.disclosure->setArrowType(Qt::RightArrow);
        w.disclosure->setToolTip(tr("Long-context prices"));
        w.disclosure->setAccessibleName(tr("Long-context prices"));
        m_grid->addWidget(w.disclosure, mainLine(r), 0);
        m_rowWidgets.append(w.disclosure);

        w.key = new QLineEdit(rows.at(r).key, m_gridHost);
        w.key->setPlaceholderText(tr("key"));
        w.key->setFixedWidth(m_keyWidth);
        // The default row keeps its key and cannot be removed. The model enforces both; the
        // read-only field and the disabled button make it visible.
        const bool fallback = m_model->isDefaultRow(r);
        if (fallback) {
            w.key->setReadOnly(true);
            w.key->setToolTip(kDefaultRowNote());
        }
        // Any text is a valid key, so there is no commit step that could refuse it, unlike the
        // number fields.
        connect(w.key, &QLineEdit::textEdited, m_model,
                [this, r](const QString& text) { m_model->setKey(r, text); });
        m_grid->addWidget(w.key, mainLine(r), kKeyColumn);
        m_rowWidgets.append(w.key);

        for (int f = 0; f < PriceEditorModel::FieldCount; ++f) {
            const auto which = PriceEditorModel::Field(f);
            QLineEdit* field = numberField(m_gridHost);
            field->setText(m_model->priceText(r, which));
            watchNumberField(field, &PriceEditorModel::isPriceText);
            // Commit on Return or on leaving the field; a text that does not
            // read as a number gives way to the row's value again.
            connect(field, &QLineEdit::editingFinished, this, [this, field, r, which] {
                // Copied first, since refuse() replaces the field's text before it builds its
                // message.
                const QString typed = field->text();
                if (m_model->commitPrice(r, which, typed)) {
                    markInvalid(field, false);
                    // Shows the stored value in its usual form: "3.50" typed in US English turns
                    // into "3.5".
                    field->setText(m_model->priceText(r, which));
                } else {
                    refuse(field, typed, m_model->priceText(r, which));
                }
            });
            // A long-context price sits right under the row's own price of the same kind, as
            // columnOf gives both the same column.
            m_grid->addWidget(field, isLongField(which) ? longLine(r) : mainLine(r),
                              columnOf(which));
            m_rowWidgets.append(field);
            w.prices[size_t(f)] = field;
            if (isLongField(which))
                w.longLine.append(field);
        }

        // The threshold of the tier, in the key column of the long line.
        w.above = new QWidget(m_gridHost);
        w.above->setFixedWidth(m_keyWidth);
        auto* aboveLayout = new QHBoxLayout(w.above);
        aboveLayout->setContentsMargins(0, 0, 0, 0);
        aboveLayout->setSpacing(4);
        auto* aboveLabel = new QLabel(tr("above"), w.above);
        aboveLabel->setFont(Style::caption(font()));
        Style::makeSecondary(aboveLabel);
        aboveLayout->addWidget(aboveLabel);
        w.aboveField = new QLineEdit(w.above);
        w.aboveField->setAlignment(Qt::AlignRight);
        w.aboveField->setAccessibleName(tr("Long-context prompt tokens"));
        w.aboveField->setText(m_model->longAboveText(r));
        aboveLayout->addWidget(w.aboveField, 1);
        watchNumberField(w.aboveField, &PriceEditorModel::isLongAboveText);
        // The lambda captures this pointer by value. Capturing `w` by reference would leave it
        // pointing into m_rows after the loop has moved on or the vector was cleared.
        QLineEdit* aboveField = w.aboveField;
        connect(aboveField, &QLineEdit::editingFinished, this, [this, aboveField, r] {
            const QString typed = aboveField->text();
            // Must be read before the commit, which may be what gives the row its tier.
            const bool hadTier = m_model->rows().at(r).hasLongTier();
            if (m_model->commitLongAbove(r, typed)) {
                markInvalid(aboveField, false);
                aboveField->setText(m_model->longAboveText(r));
                // A new tier starts from the row's prices: show them.
                if (!hadTier && m_model->rows().at(r).hasLongTier())
                    for (int f = PriceEditorModel::LongInput; f < PriceEditorModel::FieldCount; ++f)
                        if (QLineEdit* p = priceField(r, f); p && !p->hasFocus())
                            p->setText(m_model->priceText(r, PriceEditorModel::Field(f)));
            } else {
                refuse(aboveField, typed, m_model->longAboveText(r));
            }
        });
        m_grid->addWidget(w.above, longLine(r), kKeyColumn);
        // Only the container is listed; its label and field are children and are deleted with it.
        m_rowWidgets.append(w.above);
        w.longLine.append(w.above);

        w.remove =
            new QPushButton(Icons::symbol(QStringLiteral("minus.circle")), QString(), m_gridHost);
        w.remove->setFlat(true);
        // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
        // take Return away from Save.
        w.remove->setAutoDefault(false);
        w.remove->setToolTip(tr("Remove row"));
        w.remove->setAccessibleName(tr("Remove row"));
        if (fallback) {
            w.remove->setEnabled(false);
            w.remove->setToolTip(kDefaultRowNote());
        }
        // The id tells the model which row to remove; the index only says where the focus goes
        // afterwards.
        const QUuid id = rows.at(r).id;
        connect(w.remove, &QPushButton::clicked, this, [this, r, id] {
            // Set before removeRow, whose signal runs rebuildRows before the call returns.
            m_removedAt = r;
            m_model->removeRow(id);
        });
        m_grid->addWidget(w.remove, mainLine(r), kRemoveColumn, Qt::AlignLeft);
        m_rowWidgets.append(w.remove);

        connect(w.disclosure, &QToolButton::clicked, this,
                [this, r, id] { setExpanded(r, !m_expanded.contains(id)); });
        // A row's tier shows the first time the row does; later the row keeps
        // whatever the user chose.
        bool expanded = m_expanded.contains(id);
        // A row with a tier opens when first shown. If the user folds it and then adds another
        // row, the id is already in m_seen, so the rebuild leaves it folded.
        if (!m_seen.contains(id)) {
            m_seen.insert(id);
            expanded = rows.at(r).hasLongTier();
        }
        setExpanded(r, expanded);
    }
    // Shown now rather than after the next pass of the event loop, so that
    // the grid has its height at once.
    for (QWidget* w : std::as_const(m_rowWidgets))
        if (!w->isHidden() || !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            w->show();
    // Needed after each rebuild, because new widgets join the window's focus chain at its end,
    // behind the bottom buttons.
    chainFocus();

    // At once, and again once the grid has its new height.
    if (m_scroll) {
        // The scroll bar clamps the value to its present range, which may not cover the new rows
        // until they are laid out; hence the second try.
        m_scroll->verticalScrollBar()->setValue(scrolled);
        QTimer::singleShot(0, this,
                           [this, scrolled] { m_scroll->verticalScrollBar()->setValue(scrolled); });
    }
    // After a removal the row that took its place is the current one.
    if (m_removedAt >= 0 && !m_rows.empty()) {
        // The last row has no successor: with four rows and index 3 removed, three are left and
        // min(3, 2) picks index 2.
        const int next = std::min(m_removedAt, int(m_rows.size()) - 1);
        m_rows[size_t(next)].key->setFocus(Qt::OtherFocusReason);
        m_rows[size_t(next)].key->selectAll();
    }
    // Cleared so that a later rebuild, from Add Row or Reset, does not move the focus.
    m_removedAt = -1;
}

void PriceEditor::chainFocus()
{
    // Reading order: a row's own line left to right, then its long-context
    // line (Tab skips it while it is folded away).
    QList<QWidget*> chain;
    for (const RowWidgets& w : m_rows) {
        chain << w.disclosure << w.key;
        // Listed by hand in column order, since running through the enum would visit CacheRead
        // before CacheWrite1h.
        for (auto f :
             {PriceEditorModel::Input, PriceEditorModel::Output, PriceEditorModel::CacheWrite,
              PriceEditorModel::CacheWrite1h, PriceEditorModel::CacheRead})
            chain << w.prices[size_t(f)];
        chain << w.remove << w.aboveField;
        for (auto f : {PriceEditorModel::LongInput, PriceEditorModel::LongOutput,
                       PriceEditorModel::LongCacheWrite, PriceEditorModel::LongCacheWrite1h,
                       PriceEditorModel::LongCacheRead})
            chain << w.prices[size_t(f)];
    }
    chain << m_addRow << m_reset << m_cancel << m_save;
    // Each call places one widget after the one before it, so the pairs must be set from front to
    // back for the whole chain to hold.
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain.at(i - 1), chain.at(i));
}

void PriceEditor::showPrices()
{
    // The field with the focus is passed over, so text the user is still typing is not
    // overwritten; it gets its new format when its edit is committed.
    for (int r = 0; r < m_model->rows().size(); ++r) {
        for (int f = 0; f < PriceEditorModel::FieldCount; ++f)
            if (QLineEdit* field = priceField(r, f); field && !field->hasFocus())
                field->setText(m_model->priceText(r, PriceEditorModel::Field(f)));
        if (QLineEdit* field = longAboveField(r); field && !field->hasFocus())
            field->setText(m_model->longAboveText(r));
    }
}

void PriceEditor::changeEvent(QEvent* event)
{
    // The number fields follow the system's number format as it changes.
    if (event->type() == QEvent::LocaleChange)
        showPrices();
    // The base class still gets the event, whether or not it was a locale change.
    QDialog::changeEvent(event);
}

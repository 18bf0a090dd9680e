#include "sessions/PriceEditor.h"

#include "widgets/Icons.h"
#include "widgets/Style.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "sessions/PriceEditorModel.h"

#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kKeyWidth = 110;
constexpr int kPriceWidth = 80;
constexpr int kColumns = 6;

const char* const kRowProperty = "priceRow";
const char* const kFieldProperty = "priceField";

} // namespace

PriceEditor::PriceEditor(Store* store, QWidget* parent)
    : QDialog(parent), m_store(store), m_model(new PriceEditorModel(this)), m_gridHost(new QWidget),
      m_grid(new QGridLayout), m_addRow(new QPushButton(tr("Add Row"), this)),
      m_reset(new QPushButton(tr("Reset to Defaults"), this)),
      m_storedIn(new QLabel(tr("Stored in %1").arg(storedInText()), this)),
      m_cancel(new QPushButton(tr("Cancel"), this)), m_save(new QPushButton(tr("Save"), this))
{
    setObjectName(QStringLiteral("PriceEditor"));
    setWindowTitle(tr("Price Table"));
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

    // The rows stay together at the top of the scroll area.
    auto* hostLayout = new QVBoxLayout(m_gridHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addLayout(m_grid);
    hostLayout->addStretch(1);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(6);
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(m_gridHost);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll, 1);

    QFont headerFont = Style::caption(font());
    headerFont.setBold(true);
    const QStringList headers = {tr("Key"),         tr("Input"),      tr("Output"),
                                 tr("Cache write"), tr("Cache read"), QString()};
    for (int c = 0; c < kColumns; ++c) {
        auto* h = new QLabel(headers.at(c), m_gridHost);
        h->setFont(headerFont);
        m_grid->addWidget(h, 0, c, Qt::AlignLeft);
    }

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_addRow);
    bottom->addWidget(m_reset);
    bottom->addStretch(1);
    m_storedIn->setObjectName(QStringLiteral("storedIn"));
    m_storedIn->setFont(Style::caption(font()));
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
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_model->save(m_store);
        accept();
    });
    connect(m_model, &PriceEditorModel::rowsReset, this, &PriceEditor::rebuildRows);

    m_model->load(store->prices());
    resize(qMax(sizeHint().width(), 640), qMax(sizeHint().height(), 360));
}

QString PriceEditor::storedInText()
{
    const QString dir = QDir::cleanPath(PriceStore::dir());
    const QString home = QDir::cleanPath(QDir::homePath());
    if (home != QLatin1String("/") && (dir == home || dir.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + dir.mid(home.size());
    return dir;
}

QLineEdit* PriceEditor::keyField(int row) const
{
    auto* item = m_grid->itemAtPosition(row + 1, 0);
    return item ? qobject_cast<QLineEdit*>(item->widget()) : nullptr;
}

QLineEdit* PriceEditor::priceField(int row, int field) const
{
    auto* item = m_grid->itemAtPosition(row + 1, field + 1);
    return item ? qobject_cast<QLineEdit*>(item->widget()) : nullptr;
}

QPushButton* PriceEditor::removeButton(int row) const
{
    auto* item = m_grid->itemAtPosition(row + 1, kColumns - 1);
    return item ? qobject_cast<QPushButton*>(item->widget()) : nullptr;
}

void PriceEditor::rebuildRows()
{
    for (QWidget* w : std::as_const(m_rowWidgets)) {
        m_grid->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    m_rowWidgets.clear();

    const PriceTable& rows = m_model->rows();
    for (int r = 0; r < rows.size(); ++r) {
        const int gridRow = r + 1;
        auto* key = new QLineEdit(rows.at(r).key, m_gridHost);
        key->setPlaceholderText(tr("key"));
        key->setFixedWidth(kKeyWidth);
        connect(key, &QLineEdit::textEdited, m_model,
                [this, r](const QString& text) { m_model->setKey(r, text); });
        m_grid->addWidget(key, gridRow, 0);
        m_rowWidgets.append(key);

        for (int f = 0; f < 4; ++f) {
            auto* field = new QLineEdit(m_gridHost);
            field->setFixedWidth(kPriceWidth);
            field->setAlignment(Qt::AlignRight);
            field->setProperty(kRowProperty, r);
            field->setProperty(kFieldProperty, f);
            field->setText(m_model->priceText(r, PriceEditorModel::Field(f)));
            // Commit on Return or on leaving the field; a text that does not
            // read as a number gives way to the row's value again.
            connect(field, &QLineEdit::editingFinished, this, [this, field, r, f] {
                const auto which = PriceEditorModel::Field(f);
                m_model->commitPrice(r, which, field->text());
                field->setText(m_model->priceText(r, which));
            });
            m_grid->addWidget(field, gridRow, f + 1);
            m_rowWidgets.append(field);
        }

        auto* remove =
            new QPushButton(Icons::symbol(QStringLiteral("minus.circle")), QString(), m_gridHost);
        remove->setFlat(true);
        remove->setAutoDefault(false);
        remove->setToolTip(tr("Remove row"));
        remove->setAccessibleName(tr("Remove row"));
        const QUuid id = rows.at(r).id;
        connect(remove, &QPushButton::clicked, m_model, [this, id] { m_model->removeRow(id); });
        m_grid->addWidget(remove, gridRow, kColumns - 1, Qt::AlignLeft);
        m_rowWidgets.append(remove);
    }
}

void PriceEditor::showPrices()
{
    for (int r = 0; r < m_model->rows().size(); ++r)
        for (int f = 0; f < 4; ++f)
            if (QLineEdit* field = priceField(r, f); field && !field->hasFocus())
                field->setText(m_model->priceText(r, PriceEditorModel::Field(f)));
}

void PriceEditor::changeEvent(QEvent* event)
{
    // The number fields follow the system's number format as it changes.
    if (event->type() == QEvent::LocaleChange)
        showPrices();
    QDialog::changeEvent(event);
}

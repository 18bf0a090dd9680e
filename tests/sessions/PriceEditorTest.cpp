/*
 * Drives the price editor dialog as a user would, with key presses and button clicks, and checks
 * the three places a price lives: the editor's own model, the Store, and prices.json on disk.
 * Before each test init() saves a known table and opens a new Store on it; openEditor() then shows
 * a dialog that works on a copy of those rows. Edits reach the model when a field is committed,
 * and the Store and the file when the dialog is saved. Several tests depend on real keyboard
 * focus, so the dialog has to be the active window.
 */
#include "sessions/PriceEditor.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "sessions/PriceEditorModel.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString pricesFile()
{
    return PriceStore::dir() + QStringLiteral("/prices.json");
}

// Gives an empty array when the file cannot be opened, so a missing file fails a comparison
// instead of stopping the test.
QByteArray readPrices()
{
    QFile f(pricesFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A stored table that differs from the built-in one; its second row has a
// long-context tier.
PriceTable storedTable()
{
    // The numbers are input, output, cache write and cache read, per row. The one-hour cache write
    // is not among them and is set below.
    PriceTable t{PriceRow{QUuid::createUuid(), QStringLiteral("opus"), 10, 50, 12.5, 1},
                 PriceRow{QUuid::createUuid(), QStringLiteral("default"), 2, 8, 2.5, 0.2}};
    t[0].cacheWrite1h = 20;
    t[1].cacheWrite1h = 4;
    t[1].longAbove = 200000;
    // Here the one-hour cache write comes fourth, before cache read, unlike the order in the rows
    // above: input 4, output 12, cache write 5, one-hour write 8, cache read 0.4.
    t[1].longContext = {4, 12, 5, 8, 0.4};
    return t;
}

} // namespace

class PriceEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Store> m_store;
    // Parent of every editor a test opens, so it owns those that are still there at cleanup.
    std::unique_ptr<QWidget> m_window;

    // Returns a dialog that deletes itself once closed. The deletion waits for the event loop, so
    // a test can still ask isVisible() right after the click that closes it, but should not keep
    // the pointer for later use.
    PriceEditor* openEditor()
    {
        auto* editor = new PriceEditor(m_store.get(), m_window.get());
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->open();
        editor->activateWindow();
        // Only a warning: tests that do not look at focus can still pass, and for the others this
        // line explains the failure.
        if (!QTest::qWaitForWindowActive(editor))
            qWarning("the price editor did not become active");
        return editor;
    }

    // Replaces the field's text by typing over the selection. The field keeps the focus and
    // nothing is committed yet; that takes Tab, Return or another way of leaving it.
    static void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

private Q_SLOTS:
    void init()
    {
        // Set before every test because numberFields() changes the default to German for some
        // rows.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        {
            // This Store is gone at the end of the block, so the one made next has to get its
            // prices from what was saved.
            Store seed;
            seed.setPrices(storedTable());
        }
        m_store = std::make_unique<Store>();
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
    }
    void cleanup()
    {
        // The window goes first: it takes its editors with it, and they hold a plain pointer to
        // the Store.
        m_window.reset();
        m_store.reset();
    }

    void showsACopyOfThePrices()
    {
        PriceEditor* editor = openEditor();
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        // Equal at opening; cancelChangesNothing() shows that the two are separate after that.
        QCOMPARE(editor->model()->rows(), m_store->prices());
        QCOMPARE(editor->keyField(0)->text(), QStringLiteral("opus"));
        QCOMPARE(editor->keyField(0)->placeholderText(), QStringLiteral("key"));
        // Field numbers 0 to 3 follow the row's basic prices, so 2 is cache write and 3 is cache
        // read.
        QCOMPARE(editor->priceField(0, 2)->text(), QStringLiteral("12.5"));
        QCOMPARE(editor->priceField(1, 3)->text(), QStringLiteral("0.2"));
        QCOMPARE(editor->priceField(0, PriceEditorModel::CacheWrite1h)->text(),
                 QStringLiteral("20"));
        QCOMPARE(editor->priceField(1, PriceEditorModel::LongOutput)->text(), QStringLiteral("12"));
        QCOMPARE(editor->priceField(1, PriceEditorModel::LongCacheWrite1h)->text(),
                 QStringLiteral("8"));
        QCOMPARE(editor->longAboveField(1)->text(), QStringLiteral("200,000"));
        // A row's long-context line shows when the row has a tier.
        QVERIFY(!editor->priceField(0, PriceEditorModel::LongInput)->isVisible());
        QVERIFY(editor->priceField(1, PriceEditorModel::LongInput)->isVisible());
        QVERIFY(editor->isExpanded(1));
        QVERIFY(!editor->isExpanded(0));
        // Opens the line of a row that has no tier, which then shows a threshold of 0.
        editor->disclosureButton(0)->click();
        QVERIFY(editor->priceField(0, PriceEditorModel::LongInput)->isVisible());
        QVERIFY(editor->longAboveField(0)->isVisible());
        QCOMPARE(editor->longAboveField(0)->text(), QStringLiteral("0"));
        // The reverse: hiding the line of a row that has a tier leaves the tier itself alone.
        editor->disclosureButton(1)->click();
        QVERIFY(!editor->longAboveField(1)->isVisible());
        // The key column fits the longest built-in key.
        QVERIFY(editor->keyField(0)->width() >= 110);
        // The 8 pixels leave room for the field's frame and margins, so the key is not cut off.
        QVERIFY(editor->keyField(0)->fontMetrics().horizontalAdvance(u"gemini-3.1-flash-lite"_s) <
                editor->keyField(0)->width() - 8);
        QCOMPARE(editor->priceField(0, 0)->width(), 80);
        // Being the default button is what lets Return in a field save the dialog.
        QVERIFY(editor->saveButton()->isDefault());
        // The sandbox keeps its data folder outside the home folder, so the
        // folder shows in full.
        QCOMPARE(editor->storedIn()->text(),
                 QStringLiteral("Stored in ") + QDir::cleanPath(PriceStore::dir()));
        editor->reject();
    }

    void cancelChangesNothing()
    {
        // Taken as raw bytes, so that even a rewrite of the same prices in another form would be
        // noticed.
        const QByteArray before = readPrices();
        const PriceTable table = m_store->prices();
        PriceEditor* editor = openEditor();
        type(editor->keyField(0), QStringLiteral("changed"));
        editor->addRowButton()->click();
        // A reset counts as an edit like the others: it changes the editor's rows and must be lost
        // on Cancel too.
        editor->resetButton()->click();
        editor->cancelButton()->click();
        QVERIFY(!editor->isVisible());
        QCOMPARE(m_store->prices(), table);
        QCOMPARE(readPrices(), before);
    }

    void saveWritesTheRows()
    {
        PriceEditor* editor = openEditor();
        type(editor->keyField(0), QStringLiteral("haiku"));
        editor->addRowButton()->click();
        editor->addRowButton()->click();
        const PriceTable rows = editor->model()->rows();
        // The two stored rows plus the two added ones, which go to the end as rows 2 and 3.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(2).key, QStringLiteral("model"));
        // Both new rows have the key "model", so only the id tells them apart.
        QVERIFY(rows.at(2).id != rows.at(3).id);
        editor->removeButton(2)->click();
        QCOMPARE(editor->model()->rows().size(), 3);
        // The former row 3 has moved up to index 2, which proves that the clicked row was the one
        // removed.
        QCOMPARE(editor->model()->rows().at(2).id, rows.at(3).id);
        // Taken before the click, so the saved table is compared with what the editor held, not
        // with itself.
        const PriceTable expected = editor->model()->rows();
        editor->saveButton()->click();
        QVERIFY(!editor->isVisible());
        QCOMPARE(m_store->prices(), expected);
        QCOMPARE(m_store->prices().at(0).key, QStringLiteral("haiku"));
        QCOMPARE(PriceStore::decodePrices(readPrices()), std::optional<PriceTable>(expected));
    }

    void resetThenSaveStoresDefaults()
    {
        PriceEditor* editor = openEditor();
        // Reset only fills the editor with the built-in table; the click on Save stores it.
        editor->resetButton()->click();
        editor->saveButton()->click();
        QCOMPARE(m_store->prices(), PriceStore::defaults());
        QCOMPARE(PriceStore::decodePrices(readPrices()),
                 std::optional<PriceTable>(PriceStore::defaults()));
    }

    void returnCommitsAndSaves()
    {
        PriceEditor* editor = openEditor();
        QLineEdit* input = editor->priceField(0, 0);
        type(input, QStringLiteral("4.5"));
        // One key press does both: the field is committed first, then the dialog saves, so the
        // typed 4.5 is already in the table.
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(!editor->isVisible());
        QCOMPARE(m_store->prices().at(0).input, 4.5);
        QCOMPARE(PriceStore::decodePrices(readPrices())->at(0).input, 4.5);
    }

    // Every price of a row, the one-hour and long-context ones included, is
    // edited in place and saved.
    void newFieldsRoundTrip()
    {
        PriceEditor* editor = openEditor();
        // Types a value and leaves the field with Tab, which commits it.
        auto commit = [](QLineEdit* field, const QString& text) {
            type(field, text);
            QTest::keyClick(field, Qt::Key_Tab);
        };
        commit(editor->priceField(0, PriceEditorModel::CacheWrite1h), QStringLiteral("25"));
        commit(editor->priceField(1, PriceEditorModel::LongCacheRead), QStringLiteral("0.45"));
        commit(editor->longAboveField(1), QStringLiteral("150,000"));
        // A row without a tier gains one, starting from its own prices.
        editor->disclosureButton(0)->click();
        // The new tier copies the row's prices as they are now, including the 25 committed above:
        // 10, 50, 12.5, 25, 1. With the input then set to 11 this gives the saved tier checked
        // below.
        commit(editor->longAboveField(0), QStringLiteral("100000"));
        QCOMPARE(editor->longAboveField(0)->text(), QStringLiteral("100,000"));
        QCOMPARE(editor->priceField(0, PriceEditorModel::LongOutput)->text(), QStringLiteral("50"));
        commit(editor->priceField(0, PriceEditorModel::LongInput), QStringLiteral("11"));
        // Not a whole number of tokens: refused.
        commit(editor->longAboveField(1), QStringLiteral("1.5"));
        QCOMPARE(editor->longAboveField(1)->text(), QStringLiteral("150,000"));
        QCoreApplication::processEvents();
        editor->saveButton()->click();
        QVERIFY(!editor->isVisible());

        const PriceTable saved = m_store->prices();
        QCOMPARE(saved[0].cacheWrite1h, 25.0);
        QCOMPARE(saved[0].longAbove, 100000);
        QCOMPARE(saved[0].longContext, (PriceRates{11, 50, 12.5, 25, 1}));
        QCOMPARE(saved[1].longAbove, 150000);
        QCOMPARE(saved[1].longContext, (PriceRates{4, 12, 5, 8, 0.45}));
        QCOMPARE(PriceStore::decodePrices(readPrices()), std::optional<PriceTable>(saved));

        // 0 removes a tier.
        editor = openEditor();
        // The fresh editor shows the saved 150,000; committing 0 there must clear the tier in both
        // the Store and the file.
        commit(editor->longAboveField(1), QStringLiteral("0"));
        editor->saveButton()->click();
        QVERIFY(!m_store->prices()[1].hasLongTier());
        QVERIFY(!PriceStore::decodePrices(readPrices())->at(1).hasLongTier());
    }

    // Text that does not read as a number shows so at once, with a red frame
    // and a tooltip, and goes back to the row's value when committed; Return
    // on it does not save.
    void unreadableTextShows()
    {
        PriceEditor* editor = openEditor();
        QLineEdit* field = editor->priceField(0, PriceEditorModel::Output);
        type(field, QStringLiteral("5o"));
        // The focus is still in the field, so the mark comes from typing and not from a commit.
        QVERIFY(field->hasFocus());
        QVERIFY(PriceEditor::isMarkedInvalid(field));
        QVERIFY(field->toolTip().contains(QStringLiteral("5o")));
        QVERIFY(field->styleSheet().contains(QStringLiteral("border")));
        // Mended before leaving: no mark.
        type(field, QStringLiteral("55"));
        QVERIFY(!PriceEditor::isMarkedInvalid(field));
        QVERIFY(field->styleSheet().isEmpty());

        type(field, QStringLiteral("x"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(editor->isVisible());
        // Back to 50 and not 55: the 55 was typed over before it was committed, so the model never
        // held it.
        QCOMPARE(field->text(), QStringLiteral("50"));
        // The mark outlasts the revert, so the user can see that the entry was refused although
        // the text is a valid number again.
        QVERIFY(PriceEditor::isMarkedInvalid(field));
        QVERIFY(field->toolTip().contains(QStringLiteral("50")));
        QCOMPARE(editor->model()->rows().at(0).output, 50.0);
        // The next Return saves what the fields show.
        QTest::qWait(0);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!editor->isVisible());
        QCOMPARE(m_store->prices().at(0).output, 50.0);
    }

    // A negative price is refused like text that is no number: marked at
    // once, with a tooltip that says why, and reverted when committed.
    void negativePriceRefused()
    {
        PriceEditor* editor = openEditor();
        QLineEdit* field = editor->priceField(0, PriceEditorModel::Output);
        type(field, u"-1000"_s);
        QVERIFY(PriceEditor::isMarkedInvalid(field));
        // The text has to name the reason, since "-1000" does read as a number.
        QVERIFY2(field->toolTip().contains(u"negative"_s), qPrintable(field->toolTip()));
        QTest::keyClick(field, Qt::Key_Tab);
        QCOMPARE(field->text(), u"50"_s);
        QVERIFY(PriceEditor::isMarkedInvalid(field));
        QCOMPARE(editor->model()->rows().at(0).output, 50.0);
        // Asks the model directly: it refuses the value itself and does not rely on the field's
        // check.
        QVERIFY(!editor->model()->commitPrice(0, PriceEditorModel::LongInput, u"-1"_s));
        editor->reject();
    }

    // The "default" row prices every model no other row names: it cannot be
    // removed or renamed, and a table without it gets the built-in one back.
    void defaultRowKept()
    {
        // A table without a default row, to see the Store append the built-in one as row 1.
        m_store->setPrices({PriceRow{QUuid::createUuid(), u"opus"_s, 10, 50, 12.5, 1}});
        QCOMPARE(m_store->prices().size(), 2);
        QCOMPARE(m_store->prices().at(1), PriceStore::defaults().back());
        PriceEditor* editor = openEditor();
        QCOMPARE(editor->keyField(1)->text(), u"default"_s);
        QVERIFY(!editor->removeButton(1)->isEnabled());
        QCOMPARE(editor->removeButton(1)->toolTip(),
                 u"The default row prices every model no other row matches"_s);
        QVERIFY(editor->keyField(1)->isReadOnly());
        QVERIFY(editor->removeButton(0)->isEnabled());
        QVERIFY(!editor->keyField(0)->isReadOnly());
        // Goes past the disabled button and the read-only field; the model has to ignore both
        // calls by itself.
        editor->model()->removeRow(editor->model()->rows().at(1).id);
        editor->model()->setKey(1, u"other"_s);
        QCOMPARE(editor->model()->rows().size(), 2);
        QCOMPARE(editor->model()->rows().at(1).key, u"default"_s);
        // The other row can go, which leaves the default row as the whole saved table.
        editor->removeButton(0)->click();
        editor->saveButton()->click();
        QCOMPARE(m_store->prices(), PriceTable{PriceStore::defaults().back()});
    }

    // Tab goes through a row's fields in reading order, its long-context line
    // included while it shows, and on to the next row; Shift+Tab goes back.
    void tabChain()
    {
        PriceEditor* editor = openEditor();
        // Gives three rows: row 0 closed, row 1 the default row with its long-context line open,
        // and the new row 2.
        editor->addRowButton()->click();
        QVERIFY(editor->isExpanded(1));
        QVERIFY(!editor->isExpanded(0));
        using F = PriceEditorModel::Field;
        // The key and five prices of a row in the order they are read on screen. They are listed
        // by name because that order is not the numeric one: cache read is field 3, yet it comes
        // after the one-hour write.
        auto own = [&](int r) {
            QList<QWidget*> w{editor->keyField(r)};
            for (F f : {F::Input, F::Output, F::CacheWrite, F::CacheWrite1h, F::CacheRead})
                w << editor->priceField(r, f);
            return w;
        };
        QList<QWidget*> expected = own(0);
        // A row's disclosure button comes before its key. Row 0's is missing from the list because
        // the walk starts at that row's key field.
        expected << editor->removeButton(0) << editor->disclosureButton(1) << own(1);
        // Row 1 is the default row: its Remove is disabled and skipped.
        expected << editor->longAboveField(1);
        for (F f : {F::LongInput, F::LongOutput, F::LongCacheWrite, F::LongCacheWrite1h,
                    F::LongCacheRead})
            expected << editor->priceField(1, f);
        expected << editor->disclosureButton(2) << editor->keyField(2);
        editor->keyField(0)->setFocus(Qt::TabFocusReason);
        // Focus may arrive a little later, and the first Tab has to start from this field.
        QTRY_COMPARE(QApplication::focusWidget(), editor->keyField(0));
        QList<QWidget*> forward{QApplication::focusWidget()};
        // The list holds 22 widgets, so 21 presses lead from the first to the last, and a skipped
        // or extra stop shifts the rest.
        for (qsizetype i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget();
        }
        QCOMPARE(forward, expected);
        QList<QWidget*> backward{QApplication::focusWidget()};
        for (qsizetype i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            // Putting each stop in front turns the backward walk into reading order, so the same
            // list serves for both directions.
            backward.prepend(QApplication::focusWidget());
        }
        QCOMPARE(backward, expected);
        editor->reject();
    }

    // The column titles stay in view while the rows scroll; removing a row
    // keeps the scroll position and makes the next row the current one.
    void scrollingAndRemoving()
    {
        PriceEditor* editor = openEditor();
        // Enough rows to overflow the view; the scroll range must pass 200 or the setValue(200)
        // below would be clamped.
        for (int i = 0; i < 30; ++i)
            editor->addRowButton()->click();
        auto* scroll = editor->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 200);
        const QList<QLabel*> titles = editor->findChildren<QLabel*>(u"columnTitle"_s);
        QCOMPARE(titles.size(), 8);
        for (QLabel* t : titles)
            QVERIFY(!scroll->isAncestorOf(t));
        scroll->verticalScrollBar()->setValue(200);
        QCoreApplication::processEvents();
        // Finds the first row whose key field starts more than 20 pixels below the top edge of the
        // view. Such a row is in sight, so giving it the focus later needs no scrolling that would
        // disturb the position.
        const int row = [&] {
            for (int r = 0; r < editor->model()->rows().size(); ++r) {
                const QPoint at = editor->keyField(r)->mapTo(scroll->viewport(), QPoint(0, 0));
                if (at.y() > 20)
                    return r;
            }
            return -1;
        }();
        // Rejects -1, when no row was found, and 0, which would mean that the view had not
        // scrolled.
        QVERIFY(row > 0);
        // Remembered by id, since after the removal the next row takes over this index.
        const QUuid next = editor->model()->rows().at(row + 1).id;
        editor->removeButton(row)->click();
        QCoreApplication::processEvents();
        QCOMPARE(scroll->verticalScrollBar()->value(), 200);
        QCOMPARE(editor->model()->rows().at(row).id, next);
        // The row that moved up gets the focus, possibly only after further events, so this waits
        // for it.
        QTRY_COMPARE(QApplication::focusWidget(), editor->keyField(row));
        editor->reject();
    }

    // `value` is what the model holds after the commit and `shown` is the text left in the field.
    // Refused input leaves both at the stored 12.5.
    void numberFields_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale de(QLocale::German, QLocale::Germany);
        QTest::newRow("letters revert") << us << "abc" << 12.5 << "12.5";
        QTest::newRow("empty reverts") << us << "" << 12.5 << "12.5";
        // Number parsers can accept this word, so it needs its own refusal.
        QTest::newRow("infinity reverts") << us << "inf" << 12.5 << "12.5";
        QTest::newRow("negative reverts") << us << "-1000" << 12.5 << "12.5";
        // Equal to zero as a number but refused for its sign, while the plain "0" in the next row
        // is accepted.
        QTest::newRow("minus zero reverts") << us << "-0" << 12.5 << "12.5";
        QTest::newRow("zero") << us << "0" << 0.0 << "0";
        QTest::newRow("decimal point") << us << "3.75" << 3.75 << "3.75";
        QTest::newRow("grouping") << us << "1,250.5" << 1250.5 << "1,250.5";
        QTest::newRow("decimal comma") << de << "3,75" << 3.75 << "3,75";
        // The revert writes the stored value in the current locale, so 12.5 comes back with a
        // comma.
        QTest::newRow("comma locale shows comma") << de << "xyz" << 12.5 << "12,5";
    }
    void numberFields()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, typed);
        QFETCH(double, value);
        QFETCH(QString, shown);
        // Set before the editor is opened, so its fields are filled and read in this locale from
        // the start.
        QLocale::setDefault(locale);
        PriceEditor* editor = openEditor();
        QLineEdit* field = editor->priceField(0, 2);
        type(field, typed);
        QVERIFY(field->hasFocus());
        // Leaving the field commits it.
        QTest::keyClick(field, Qt::Key_Tab);
        // If the focus did not move, the checks below would look at an uncommitted field.
        QVERIFY(!field->hasFocus());
        QCOMPARE(editor->model()->rows().at(0).cacheWrite, value);
        QCOMPARE(field->text(), shown);
        editor->reject();
    }
};

COBALTROW_WIDGET_TEST_MAIN(PriceEditorTest)
#include "PriceEditorTest.moc"

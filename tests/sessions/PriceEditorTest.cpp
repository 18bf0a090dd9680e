#include "sessions/PriceEditor.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "sessions/PriceEditorModel.h"
#include "support/TestEnv.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <memory>

namespace {

QString pricesFile()
{
    return PriceStore::dir() + QStringLiteral("/prices.json");
}

QByteArray readPrices()
{
    QFile f(pricesFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A stored table that differs from the built-in one.
PriceTable storedTable()
{
    return {PriceRow{QUuid::createUuid(), QStringLiteral("opus"), 10, 50, 12.5, 1},
            PriceRow{QUuid::createUuid(), QStringLiteral("default"), 2, 8, 2.5, 0.2}};
}

} // namespace

class PriceEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Store> m_store;
    std::unique_ptr<QWidget> m_window;

    PriceEditor* openEditor()
    {
        auto* editor = new PriceEditor(m_store.get(), m_window.get());
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->open();
        editor->activateWindow();
        if (!QTest::qWaitForWindowActive(editor))
            qWarning("the price editor did not become active");
        return editor;
    }

    static void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

private Q_SLOTS:
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        {
            Store seed;
            seed.setPrices(storedTable());
        }
        m_store = std::make_unique<Store>();
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
    }
    void cleanup()
    {
        m_window.reset();
        m_store.reset();
    }

    void showsACopyOfThePrices()
    {
        PriceEditor* editor = openEditor();
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        QCOMPARE(editor->model()->rows(), m_store->prices());
        QCOMPARE(editor->keyField(0)->text(), QStringLiteral("opus"));
        QCOMPARE(editor->keyField(0)->placeholderText(), QStringLiteral("key"));
        QCOMPARE(editor->priceField(0, 2)->text(), QStringLiteral("12.5"));
        QCOMPARE(editor->priceField(1, 3)->text(), QStringLiteral("0.2"));
        QCOMPARE(editor->keyField(0)->width(), 110);
        QCOMPARE(editor->priceField(0, 0)->width(), 80);
        QVERIFY(editor->saveButton()->isDefault());
        // The sandbox keeps its data folder outside the home folder, so the
        // folder shows in full.
        QCOMPARE(editor->storedIn()->text(),
                 QStringLiteral("Stored in ") + QDir::cleanPath(PriceStore::dir()));
        editor->reject();
    }

    void cancelChangesNothing()
    {
        const QByteArray before = readPrices();
        const PriceTable table = m_store->prices();
        PriceEditor* editor = openEditor();
        type(editor->keyField(0), QStringLiteral("changed"));
        editor->addRowButton()->click();
        editor->resetButton()->click();
        editor->cancelButton()->click();
        QVERIFY(!editor->isVisible());
        QCOMPARE(m_store->prices(), table);
        QCOMPARE(readPrices(), before);
    }

    void saveWritesTheRows()
    {
        PriceEditor* editor = openEditor();
        type(editor->keyField(1), QStringLiteral("haiku"));
        editor->addRowButton()->click();
        editor->addRowButton()->click();
        const PriceTable rows = editor->model()->rows();
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(2).key, QStringLiteral("model"));
        QVERIFY(rows.at(2).id != rows.at(3).id);
        editor->removeButton(2)->click();
        QCOMPARE(editor->model()->rows().size(), 3);
        QCOMPARE(editor->model()->rows().at(2).id, rows.at(3).id);
        const PriceTable expected = editor->model()->rows();
        editor->saveButton()->click();
        QVERIFY(!editor->isVisible());
        QCOMPARE(m_store->prices(), expected);
        QCOMPARE(m_store->prices().at(1).key, QStringLiteral("haiku"));
        QCOMPARE(PriceStore::decodePrices(readPrices()), std::optional<PriceTable>(expected));
    }

    void resetThenSaveStoresDefaults()
    {
        PriceEditor* editor = openEditor();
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
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(!editor->isVisible());
        QCOMPARE(m_store->prices().at(0).input, 4.5);
        QCOMPARE(PriceStore::decodePrices(readPrices())->at(0).input, 4.5);
    }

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
        QTest::newRow("infinity reverts") << us << "inf" << 12.5 << "12.5";
        QTest::newRow("decimal point") << us << "3.75" << 3.75 << "3.75";
        QTest::newRow("grouping") << us << "1,250.5" << 1250.5 << "1,250.5";
        QTest::newRow("decimal comma") << de << "3,75" << 3.75 << "3,75";
        QTest::newRow("comma locale shows comma") << de << "xyz" << 12.5 << "12,5";
    }
    void numberFields()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, typed);
        QFETCH(double, value);
        QFETCH(QString, shown);
        QLocale::setDefault(locale);
        PriceEditor* editor = openEditor();
        QLineEdit* field = editor->priceField(0, 2);
        type(field, typed);
        QVERIFY(field->hasFocus());
        // Leaving the field commits it.
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(!field->hasFocus());
        QCOMPARE(editor->model()->rows().at(0).cacheWrite, value);
        QCOMPARE(field->text(), shown);
        editor->reject();
    }
};

COBALTROW_WIDGET_TEST_MAIN(PriceEditorTest)
#include "PriceEditorTest.moc"

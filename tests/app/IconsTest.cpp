/*
 * Renders symbol icons and inspects their pixels, and measures how well the agents' chart colours
 * can be told apart. inkOf reduces a rendering to a pixel count and a mean luminance, which
 * everySymbolDraws holds against the window colour of darkPalette or lightPalette. The application
 * palette is shared state, so the tests whose result depends on it set it themselves before asking
 * for an icon. The agent colours need no drawing: they are compared as plain numbers with a local
 * palette.
 */
#include "widgets/Icons.h"
#include "support/TestEnv.h"
#include "widgets/AgentStyle.h"

#include <QApplication>
#include <QImage>
#include <QPalette>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Luminance of the most opaque pixels, and how many pixels are drawn at all.
struct Ink {
    int drawn = 0;
    double luminance = 0;
};

Ink inkOf(const QImage& image)
{
    // Faint edge pixels count as drawn but stay out of the mean, where colour rounded at low alpha
    // would blur the result. An image with no pixel above alpha 200 gets the luminance -1, which
    // no real colour can have.
    Ink ink;
    double sum = 0;
    int strong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0)
                ++ink.drawn;
            if (c.alpha() > 200) {
                sum += 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
                ++strong;
            }
        }
    }
    ink.luminance = strong ? sum / strong : -1;
    return ink;
}

double luminance(const QColor& c)
{
    // Weights the stored channel values without linearising them; the weights add up to 1, so the
    // result lies between 0 and 1. It is the same sum as in inkOf, and the two must stay alike to
    // be comparable.
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xf6, 0xf5, 0xf4));
    p.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

} // namespace

class IconsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everySymbolDraws_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        for (const QString& name : Icons::knownNames()) {
            QTest::newRow(qPrintable(name + QStringLiteral(" light"))) << name << false;
            QTest::newRow(qPrintable(name + QStringLiteral(" dark"))) << name << true;
        }
    }
    void everySymbolDraws()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        const QPalette palette = dark ? darkPalette() : lightPalette();
        // The palette has to be in place before the icon is made and drawn, because the drawing
        // takes its colour from it.
        QApplication::setPalette(palette);

        QVERIFY2(Icons::hasBundled(name), qPrintable(name));
        const QIcon icon = Icons::symbol(name);
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(32, 32).toImage();
        QVERIFY(!image.isNull());
        const Ink ink = inkOf(image);
        QVERIFY2(ink.drawn > 20, qPrintable(QStringLiteral("%1 is blank").arg(name)));

        // A bundled drawing takes the palette's text colour, so it stands out
        // from the window background in either palette.
        if (icon.name() == name) {
            // Without this check the -1 of an image lacking solid pixels would pass below: against
            // the light window, at about 0.96, the difference would be 1.96.
            QVERIFY(ink.luminance >= 0);
            const double contrast =
                qAbs(ink.luminance - luminance(palette.color(QPalette::Window)));
            // On the dark palette the text is about 0.93 and the window 0.17, a difference of
            // 0.76. Text colour left over from the light palette, about 0.13, would differ by just
            // 0.04 and fail.
            QVERIFY2(contrast > 0.5,
                     qPrintable(QStringLiteral("%1: contrast %2").arg(name).arg(contrast)));
        }
    }

    // The agents' chart colours stand apart from each other and from the
    // window background, light or dark.
    void agentColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void agentColours()
    {
        QFETCH(bool, dark);
        const QPalette palette = dark ? darkPalette() : lightPalette();
        QCOMPARE(AgentStyle::isDark(palette), dark);
        // Unlike luminance() above, this linearises each channel first, as the WCAG contrast ratio
        // requires. The two scales must not be mixed.
        auto relative = [](const QColor& c) {
            auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
                   0.0722 * channel(c.blueF());
        };
        auto contrast = [&](const QColor& a, const QColor& b) {
            const double x = relative(a), y = relative(b);
            // The larger value goes on top, so the order of the arguments does not matter. Equal
            // colours give 1, black on white gives 1.05 / 0.05 = 21.
            return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
        };
        const QStringList agents{u"claude"_s, u"codex"_s, u"gemini"_s};
        for (const QColor& background :
             {palette.color(QPalette::Window), palette.color(QPalette::Base)})
            for (const QString& a : agents) {
                // The dark window has a relative luminance of about 0.024, so an agent's colour
                // needs about 0.173 there to reach the ratio 3.
                const double c = contrast(AgentStyle::color(a, dark), background);
                QVERIFY2(c >= 3, qPrintable(u"%1: %2"_s.arg(a).arg(c)));
            }
        for (const QString& a : agents)
            for (const QString& b : agents) {
                // Takes each pair once and skips a colour against itself.
                if (a >= b)
                    continue;
                const int hue = std::abs(AgentStyle::color(a, dark).hslHue() -
                                         AgentStyle::color(b, dark).hslHue());
                // Hue is an angle, so the shorter way round counts: 350 and 10 differ by 340 as
                // numbers but by 20 degrees, which fails.
                QVERIFY2(std::min(hue, 360 - hue) >= 60, qPrintable(a + u" and "_s + b));
            }
    }

    void fixedColourIgnoresPalette()
    {
        QApplication::setPalette(darkPalette());
        const QImage image =
            Icons::symbol(QStringLiteral("checkmark.circle.fill"), QColor(0, 160, 0))
                .pixmap(32, 32)
                .toImage();
        bool green = false;
        for (int y = 0; y < image.height() && !green; ++y)
            for (int x = 0; x < image.width() && !green; ++x) {
                const QColor c = image.pixelColor(x, y);
                // The requested colour has red 0 and green 160 and passes; the dark palette's text
                // colour has red 238, so an icon that followed the palette would fail. The loops
                // stop at the first match.
                green = c.alpha() > 200 && c.green() > 120 && c.red() < 40;
            }
        QVERIFY(green);
    }

    void unknownNameIsNotBlank()
    {
        const QIcon icon = Icons::symbol(QStringLiteral("no.such.symbol"));
        QVERIFY(!icon.isNull());
        QVERIFY(!icon.pixmap(32, 32).isNull());
    }
};

COBALTROW_WIDGET_TEST_MAIN(IconsTest)
#include "IconsTest.moc"

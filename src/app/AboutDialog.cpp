/*
 * The constructor does all the work: it takes the product facts from About, turns each into a
 * label or text box, and stacks these in a column beside the icon. Labels with links hold HTML, so
 * link() and richLabel() work as a pair: the first escapes and wraps plain text, the second shows
 * the result as it stands. No pointer to a widget is kept; object names serve to find them
 * afterwards.
 */
#include "app/AboutDialog.h"

#include "app/About.h"
#include "app/Startup.h"

#include "CobaltrowVersion.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Callers pass plain text, since both parts are escaped here. Both go in by one arg() call: with
// two calls in a row, a "%20" in the encoded address would be taken for a place marker.
QString link(const QUrl& url, const QString& text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped());
}

// The html is shown unescaped, so whoever builds it escapes names and versions first.
QLabel* richLabel(const QString& html, QWidget* parent)
{
    auto* label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setWordWrap(true);
    return label;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent, const QString& docRoot) : QDialog(parent)
{
    // MainWindow::showAbout() looks for this name to find a window that is already open.
    setObjectName(QStringLiteral("about"));
    setWindowTitle(tr("About Cobaltrow"));

    auto* icon = new QLabel(this);
    icon->setPixmap(Startup::applicationIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);

    auto* title = new QLabel(QStringLiteral("Cobaltrow"), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);

    const About::Notice own = About::cobaltrow();
    auto* version = new QLabel(tr("Version %1").arg(own.version), this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* summary = richLabel(
        tr("A dashboard for command-line coding agents.") + QStringLiteral("<br>") +
            link(QUrl(QStringLiteral(COBALTROW_HOMEPAGE)), QStringLiteral(COBALTROW_HOMEPAGE)),
        this);

    // The plain name is escaped here because it ends up in a rich label; link() escapes its own
    // text, and doing it twice would show "&amp;" on screen.
    const QString licenceName =
        own.text.isEmpty() ? own.licence.toHtmlEscaped() : link(own.text, own.licence);
    auto* licence =
        richLabel(tr("Cobaltrow is free software, released under the %1:").arg(licenceName), this);
    licence->setObjectName(QStringLiteral("licence"));
    auto* licenceText = new QPlainTextEdit(About::licenceText(), this);
    licenceText->setObjectName(QStringLiteral("licenceText"));
    licenceText->setReadOnly(true);
    // Set before the sizes below are measured, as they depend on this font: at 8 pixels a
    // character, 80 columns ask for 640 pixels.
    licenceText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    licenceText->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Wide enough for the text's 80 columns beside the scroll bar.
    licenceText->setMinimumWidth(
        licenceText->fontMetrics().horizontalAdvance(QString(80, QLatin1Char('M'))) +
        int(2 * licenceText->document()->documentMargin()) + 2 * licenceText->frameWidth() +
        licenceText->verticalScrollBar()->sizeHint().width());
    licenceText->setFixedHeight(licenceText->fontMetrics().lineSpacing() * 9);

    QString built = tr("Built with:") + QStringLiteral("<br>");
    for (const About::Notice& n : About::libraries(docRoot))
        built +=
            QStringLiteral("&nbsp;&nbsp;%1 %2, %3<br>")
                .arg(n.name.toHtmlEscaped(), n.version.toHtmlEscaped(), link(n.text, n.licence));
    auto* libraries = richLabel(built, this);
    libraries->setObjectName(QStringLiteral("libraries"));

    // Close has the reject role, so its click arrives as rejected().
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* text = new QVBoxLayout;
    text->addWidget(title);
    text->addWidget(version);
    text->addSpacing(6);
    text->addWidget(summary);
    text->addSpacing(6);
    text->addWidget(licence);
    text->addWidget(licenceText);
    text->addSpacing(6);
    text->addWidget(libraries);

    auto* top = new QHBoxLayout;
    top->setSpacing(18);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

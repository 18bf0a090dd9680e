// Renders the application icon's SVG into the PNG sizes of the hicolor icon
// theme, at build time:
//
//   cobaltrow-render-icon SVG OUTDIR NAME SIZE...
//
// writes OUTDIR/<SIZE>x<SIZE>/apps/NAME.png for each size.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    // The program name counts in argc, so 5 means SVG, OUTDIR, NAME and at least one SIZE.
    if (argc < 5) {
        std::fputs("usage: cobaltrow-render-icon SVG OUTDIR NAME SIZE...\n", stderr);
        return 2;
    }
    // Drawing needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is constructed, so the variable above has to
    // be set before this line.
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cobaltrow-render-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        // Text such as "48px" leaves ok false; 0, negative numbers and 4097 fail the range. Sizes
        // are handled in turn, so icons written for earlier arguments stay on disk when a later
        // one is refused.
        if (!ok || size <= 0 || size > 4096) {
            std::fprintf(stderr, "cobaltrow-render-icon: not a size: %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, which would show wherever the drawing leaves the
        // background uncovered.
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is saved, so that drawing is
            // finished by then.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter, QRectF(0, 0, size, size));
        }
        // With OUTDIR "out" and size 48 this gives out/48x48/apps: one arg() call fills both %2
        // places.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
        if (!QDir().mkpath(dir) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "cobaltrow-render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

// A Qt program as any other reads a picture: through QImageReader, with
// whatever image plug-ins QT_PLUGIN_PATH offers.
//
//   qt_read FILE|- OUT.ppm [WIDTH HEIGHT]     read FILE or standard input (at a
//                                             scaled size)
//   qt_read --scale IN.ppm OUT.ppm WIDTH HEIGHT
//                                             scale IN as Qt scales a picture
//
// Prints the format, the size said before reading and each text key;
// exits 1 with the reader's error.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    QTextStream out(stdout);
    if (args.size() == 6 && args[1] == "--scale") {
        QImage in(args[2], "ppm");
        const QSize size(args[4].toInt(), args[5].toInt());
        return in.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(args[3], "ppm")
                   ? 0
                   : 1;
    }
    if (args.size() != 3 && args.size() != 5) {
        std::fputs("usage: qt_read FILE OUT.ppm [WIDTH HEIGHT]\n", stderr);
        return 2;
    }
    // "-": the bytes of standard input, from memory, with no name to go by.
    QBuffer input;
    QImageReader reader;
    if (args[1] == "-") {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) return 1;
        input.setData(in.readAll());
        input.open(QIODevice::ReadOnly);
        reader.setDevice(&input);
    } else {
        reader.setFileName(args[1]);
    }
    out << "format " << reader.format() << "\n";
    out << "size " << reader.size().width() << "x" << reader.size().height() << "\n";
    if (args.size() == 5) reader.setScaledSize(QSize(args[3].toInt(), args[4].toInt()));
    const QImage image = reader.read();
    if (image.isNull()) {
        out << "error " << reader.error() << " " << reader.errorString() << "\n";
        return 1;
    }
    out << "read " << image.width() << "x" << image.height() << "\n";
    for (const QString& key : image.textKeys())
        out << "text " << key << ": " << image.text(key) << "\n";
    out.flush();
    return image.convertToFormat(QImage::Format_RGB888).save(args[2], "ppm") ? 0 : 1;
}

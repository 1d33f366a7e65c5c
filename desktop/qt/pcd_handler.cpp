/*
 * Turns a Photo CD pack behind a Qt device into a QImage. The signature test only peeks at the
 * device. A size query or a read first goes through list(), which settles on a file name, fills
 * levels_ and remembers the outcome for the handler's life, so the device must be set before
 * either. A read then picks a level from levels_ by the scaled size stored beforehand, decodes it,
 * and attaches the header's words as text.
 */
#include "desktop/qt/pcd_handler.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QVariant>
#include <climits>
#include <cstring>

#include "desktop/qt/pcd_filter.h"

Q_LOGGING_CATEGORY(ovpcdLog, "ovpcd.imageformats")

namespace {

// The signature's end: four bytes at offset 2048, so 2048 + 4 = 2052.
constexpr qint64 kSignatureBytes = 2052;

bool hasSignature(const QByteArray& start) {
    // A short peek ends here, which keeps the indexing and the memcmp below inside the array.
    if (start.size() < kSignatureBytes) return false;
    // Plain char may be signed, where 0xFF reads as -1 and would never equal 0xFF; hence the cast.
    for (int i = 0; i < 8; ++i)
        if (static_cast<unsigned char>(start[i]) != 0xFF) return false;
    return std::memcmp(start.constData() + 2048, "PCD_", 4) == 0;
}

// The header's words as QImage text keys; nothing for a blank header.
void setHeaderText(QImage& image, const char* file) {
    OvcPackHeader header;
    // A failed header read is passed over without a warning: the picture is still delivered, only
    // without these texts.
    if (ovcReadPackHeader(file, &header, nullptr) != OVC_OK || header.blank) return;
    if (header.medium[0] != 0) image.setText("Medium", QString::fromUtf8(header.medium));
    QString scanner = QString::fromUtf8(header.scannerMaker);
    if (header.scannerModel[0] != 0)
        scanner += (scanner.isEmpty() ? "" : " ") + QString::fromUtf8(header.scannerModel);
    if (!scanner.isEmpty()) image.setText("Scanner", scanner);
    if (header.scanTimeText[0] != 0)
        image.setText("Scan time", QString::fromUtf8(header.scanTimeText));
    if (header.copyrightRestricted)
        image.setText("Copyright", header.rightsFile[0] != 0
                                       ? "restricted, see " + QString::fromUtf8(header.rightsFile)
                                       : QString("restricted"));
    // Zero is a value to show; only a negative term is left out.
    if (header.filmTerm >= 0) image.setText("Film term", QString::number(header.filmTerm));
}

}  // namespace

bool PcdHandler::canRead(QIODevice* device) {
    return device != nullptr && hasSignature(device->peek(kSignatureBytes));
}

bool PcdHandler::canRead() const {
    if (!canRead(device())) return false;
    setFormat("pcd");
    return true;
}

QByteArray PcdHandler::fileName() const {
    // A copy_ without a name marks a failed copy; the device, perhaps already drained, is not read
    // again.
    if (!fileName_.isEmpty() || copy_) return fileName_;
    // The client reads packs by name: a plain file is read in place,
    // anything else (a buffer, a resource, a socket) from a copy.
    if (auto* file = qobject_cast<QFile*>(device()); file != nullptr &&
                                                     !file->fileName().startsWith(':') &&
                                                     QFileInfo(file->fileName()).isFile()) {
        fileName_ = QFile::encodeName(file->fileName());
        return fileName_;
    }
    copy_ = std::make_unique<QTemporaryFile>();
    // The flush matters because the client opens the file separately and would miss bytes still
    // held in Qt's buffer.
    if (device() == nullptr || !copy_->open() || copy_->write(device()->readAll()) < 0 ||
        !copy_->flush())
        return {};
    fileName_ = QFile::encodeName(copy_->fileName());
    return fileName_;
}

bool PcdHandler::list() const {
    if (listed_ != 0) return listed_ > 0;
    // Marked failed before the attempt, so that an exception leaves -1 behind and later calls do
    // not retry.
    listed_ = -1;
    try {
        listed_ = listLevels() ? 1 : -1;
    } catch (...) {
        // No memory for a name or a copy: nothing to read.
    }
    return listed_ > 0;
}

bool PcdHandler::listLevels() const {
    const OvcFilter* filter = pcdFilter();
    const QByteArray name = fileName();
    if (filter == nullptr || name.isEmpty()) return false;
    OvcError error;
    if (ovcListLevels(filter, name.constData(), &levels_, &error) != OVC_OK) {
        qCWarning(ovpcdLog, "%s: %s", name.constData(), error.message);
        return false;
    }
    // An empty list counts as failure, so callers never choose a level from it.
    return levels_.count > 0;
}

bool PcdHandler::read(QImage* image) {
    // Nothing may be thrown into the program that loaded the plug-in.
    try {
        return readLevel(image);
    } catch (...) {
        qCWarning(ovpcdLog, "%s: out of memory", fileName_.constData());
        return false;
    }
}

bool PcdHandler::readLevel(QImage* image) {
    // list() must succeed first: it fills both levels_ and fileName_, which are used directly
    // below.
    if (image == nullptr || !list()) return false;
    // Without a size asked for, the largest level the pack holds whole.
    const int32_t level = scaledSize_.isValid()
                              ? ovcLevelAtLeast(&levels_, scaledSize_.width(), scaledSize_.height())
                              : ovcLevelAtLeast(&levels_, INT32_MAX, INT32_MAX);
    const Dimension shown = levels_.shown[level];
    QImage picture(shown.width, shown.height, QImage::Format_RGB888);
    if (picture.isNull()) return false;
    // The client writes straight into the picture's pixels. QImage pads rows to 4 bytes, so the
    // stride is passed along: 350 pixels take 1050 bytes, but a line is 1052.
    const OvcImage target{picture.bits(), static_cast<size_t>(picture.bytesPerLine()), shown.width,
                          shown.height, 8};
    OvcError error;
    if (ovcReadLevel(pcdFilter(), fileName_.constData(), level, &target, nullptr, nullptr,
                     &error) != OVC_OK) {
        qCWarning(ovpcdLog, "%s: %s", fileName_.constData(), error.message);
        return false;
    }
    // The level only comes near a size asked for; Qt promises that size.
    if (scaledSize_.isValid() && scaledSize_ != picture.size())
        picture = picture.scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Text is set last, on the image handed over, since scaling may have replaced the decoded one.
    setHeaderText(picture, fileName_.constData());
    picture.setText("Photo CD level", QString::number(level));
    *image = picture;
    return true;
}

QVariant PcdHandler::option(ImageOption option) const {
    switch (option) {
    case Size: {
        if (!list()) return {};
        // The full size is reported even when a scaled size is set.
        const int32_t largest = ovcLevelAtLeast(&levels_, INT32_MAX, INT32_MAX);
        return QSize(levels_.shown[largest].width, levels_.shown[largest].height);
    }
    case ScaledSize: return scaledSize_;
    case ImageFormat: return QImage::Format_RGB888;
    default: return {};
    }
}

void PcdHandler::setOption(ImageOption option, const QVariant& value) {
    // A value that holds no size becomes an invalid QSize, which returns reads to the largest
    // level.
    if (option == ScaledSize) scaledSize_ = value.toSize();
}

bool PcdHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ScaledSize || option == ImageFormat;
}

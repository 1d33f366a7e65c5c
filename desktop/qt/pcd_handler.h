// Reads one image pack for QImageReader: the signature test, the sizes
// without decoding, the level a scaled size asks for, the header's text.
#ifndef OVPCD_DESKTOP_QT_PCD_HANDLER_H
#define OVPCD_DESKTOP_QT_PCD_HANDLER_H

#include <QByteArray>
#include <QImageIOHandler>
#include <QSize>
#include <QTemporaryFile>
#include <memory>

#include "client/ovpcd_client.h"

class PcdHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

    // Eight 0xFF bytes at 0 and "PCD_" at 2048, peeked without reading.
    static bool canRead(QIODevice* device);

private:
    // The pack's levels, listed once; false when it has none to read.
    bool list() const;
    bool listLevels() const;
    bool readLevel(QImage* image);
    // The name the client opens: the device's file, or a copy of its bytes.
    QByteArray fileName() const;

    mutable std::unique_ptr<QTemporaryFile> copy_;
    mutable QByteArray fileName_;
    mutable OvcPackLevels levels_{};
    mutable int listed_ = 0;  // 0 not yet, 1 listed, -1 failed
    QSize scaledSize_;
};

#endif

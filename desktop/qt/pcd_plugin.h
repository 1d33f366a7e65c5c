// The Qt image-format plug-in for Photo CD image packs: the format "pcd",
// read through the OVPCD client.
#ifndef OVPCD_DESKTOP_QT_PCD_PLUGIN_H
#define OVPCD_DESKTOP_QT_PCD_PLUGIN_H

#include <QImageIOPlugin>

class PcdPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "pcd.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};

#endif

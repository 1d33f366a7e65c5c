#include "desktop/qt/pcd_plugin.h"

#include "desktop/qt/pcd_handler.h"

QImageIOPlugin::Capabilities PcdPlugin::capabilities(QIODevice* device,
                                                     const QByteArray& format) const {
    if (format == "pcd") return CanRead;
    // Anything else asked by name is another plug-in's; unnamed data is
    // ours when it carries the signature.
    if (!format.isEmpty()) return {};
    if (device != nullptr && device->isReadable() && PcdHandler::canRead(device)) return CanRead;
    return {};
}

QImageIOHandler* PcdPlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new PcdHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("pcd") : format);
    return handler;
}

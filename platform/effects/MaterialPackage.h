#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// A beauty material is a zip package holding "lut.png": a 512x512 colour lookup table of
// 8x8 tiles, 64 levels of each colour (blue picks the tile, red runs right, green down).
namespace MaterialPackage {

// The bytes of one member of a zip file (stored or deflated); empty when missing or bad
QByteArray readMember(const QByteArray &zip, const QString &member);
// The lookup table of a package (a file or a ":/" resource); null when unusable
QImage loadLut(const QString &path);

} // namespace MaterialPackage

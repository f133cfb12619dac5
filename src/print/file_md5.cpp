/*
 * Computes a file's MD5 by streaming it through QCryptographicHash in fixed blocks and writes the
 * upper-case hex digest.
 */
#include "print/file_md5.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace poshost::print {

namespace {
constexpr qint64 kBlockSize = 6038;
}

void GetFileMD5(const std::string& fileName, std::string& digest)
{
    const QString name = QString::fromStdString(fileName);
    const QFileInfo info(name);
    // A directory counts as missing: digest stays as passed and nothing is thrown.
    if (!info.exists() || info.isDir()) return;

    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("模板文件无法读取：「" + fileName + "」");

    QCryptographicHash md5(QCryptographicHash::Md5);
    char buffer[kBlockSize];
    for (;;) {
        const qint64 got = file.read(buffer, kBlockSize);
        if (got < 0) throw std::runtime_error("模板文件无法读取：「" + fileName + "」");
        // read returns 0 at end of file; a negative count throws instead.
        if (got == 0) break;
        md5.addData(QByteArrayView(buffer, got));
    }
    digest = md5.result().toHex().toUpper().toStdString();
}

} // namespace poshost::print

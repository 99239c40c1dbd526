// The route map's origin file reader on arbitrary files: a frame of four
// integers or a clear error; the frame is then used as the drawing uses it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "fuzz_input.h"
#include "review/routemap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("map.ogn"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TRouteMap map;
    try {
        map.ReadOriginFile(path);
    } catch (const std::runtime_error& error) {
        FUZZ_CHECK(error.what()[0] != '\0');
        return 0;
    }
    const QSize box = map.PaintBoxSize();
    FUZZ_CHECK(box.width() >= 0 && box.height() >= 0);
    map.Transform(map.MinX, map.MinY);
    map.Transform(map.MaxX, map.MaxY);
    return 0;
}

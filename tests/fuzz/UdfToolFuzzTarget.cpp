// Feeds arbitrary files and arguments to udftool's commands, in-process. Every
// run must end with one of the tool's exit codes, and what pack writes must
// pass verify, info and the updater's own loader.
//
// Input: one flag byte. Flag 1 clear: the rest is a FILE for info and verify.
// Flag 1 set: pack, with arguments one per line up to the first 00 byte and
// the image after it; the image and output paths come first.
#include "UdfTool.h"
#include "UpdateFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr std::uint8_t kFlagPack = 1;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Files {
    Files()
    {
        qInstallMessageHandler(quiet);
        if (!dir.isValid())
            std::abort();
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

int run(const QStringList& args)
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int code = UdfTool(outStream, errStream).run(args);
    if (code < UdfTool::ExitOk || code > UdfTool::ExitIo)
        std::abort();
    return code;
}

// A file that pack wrote: every rule holds, and the updater loads it.
void checkPacked(const QString& path)
{
    if (run({QStringLiteral("verify"), path}) != UdfTool::ExitOk || run({QStringLiteral("info"), path}) != UdfTool::ExitOk)
        std::abort();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    UpdateFile loaded;
    if (!loaded.parse(file.readAll()))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Files files;
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    if (!(data[0] & kFlagPack)) {
        const QString path = files.path("in.udf");
        write(path, rest);
        const int verified = run({QStringLiteral("verify"), path});
        const int shown = run({QStringLiteral("info"), path});
        // A readable file is valid or not, never a usage or reading error.
        if (verified > UdfTool::ExitInvalidFile || shown > UdfTool::ExitInvalidFile)
            std::abort();
        // Where every rule holds, the layout can be walked and the updater loads it.
        if (verified == UdfTool::ExitOk) {
            UpdateFile loaded;
            if (shown != UdfTool::ExitOk || !loaded.parse(rest))
                std::abort();
        }
        return 0;
    }

    const qsizetype end = rest.indexOf('\0');
    const QByteArray argText = end < 0 ? rest : rest.left(end);
    const QString image = files.path("image.bin");
    const QString output = files.path("out.udf");
    write(image, end < 0 ? QByteArray() : rest.mid(end + 1));
    QFile::remove(output);
    QStringList args{QStringLiteral("pack"), QStringLiteral("--image"), image, QStringLiteral("--output"), output};
    if (!argText.isEmpty())
        args += QString::fromUtf8(argText).split(QLatin1Char('\n'));
    const int packed = run(args);
    if (packed == UdfTool::ExitOk)
        checkPacked(output);
    else if (QFile::exists(output))
        std::abort(); // a refused pack leaves nothing behind
    return 0;
}

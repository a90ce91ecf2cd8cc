// tarvik-sample: generates the sample application tree, shaped like an
// Electron client: programs, locale packs, app.asar, node modules, names with
// spaces and Chinese characters, files from empty to several MB.
// usage: tarvik-sample OUTDIR ZELTO_EXE ZELTOSDK_EXE UNINSTALL_EXE
#include "random.h"
#include "sampletree.h"

#include "platform/arguments.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// One generated file. The path is relative to the output directory and also seeds the bytes, so
// renaming an entry changes its content. A size of 0 gives an empty file.
struct Blob
{
    const char *path;
    qint64 size;
    // From 0 to 100. addFile compares it with a draw from 1 to 100 for each block, so 0 gives pure
    // text and 100 only random bytes.
    int binaryPercent;
};

// Sizes are in bytes. Fractions multiply before they divide: 5 * MiB / 2 is 2621440, while 5 / 2 *
// MiB would lose the half.
const Blob kFixedFiles[] = {
    {"LICENSE.electron.txt", 1096, 0},
    {"LICENSES.chromium.html", 5 * MiB / 2, 0},
    {"chrome_100_percent.pak", 140 * KiB, 100},
    {"chrome_200_percent.pak", 208 * KiB, 100},
    {"resources.pak", 500 * KiB, 30},
    {"icudtl.dat", 2 * MiB, 10},
    {"snapshot_blob.bin", 260 * KiB, 100},
    {"v8_context_snapshot.bin", 560 * KiB, 50},
    {"version", 7, 0},
    {"vk_swiftshader_icd.json", 106, 0},
    {"debug.log", 0, 0},
    {"resources/app.asar", 3 * MiB / 2, 20},
    {"resources/app-update.yml", 120, 0},
    {"resources/icons/tray.ico", 20 * KiB, 100},
    {"resources/icons/logo 256.png", 30 * KiB, 100},
    {"resources/icons/托盘 图标.png", 18 * KiB, 100},
    {"resources/帮助/用户 手册.txt", 30 * KiB, 0},
    {"resources/帮助/常见问题.html", 12 * KiB, 0},
    {"resources/帮助/隐私 政策.txt", 8 * KiB, 0},
    {"resources/皮肤/默认 主题/背景 图.png", 40 * KiB, 100},
    {"resources/皮肤/默认 主题/按钮 悬停.png", 6 * KiB, 100},
    {"resources/皮肤/默认 主题/主题.json", 700, 0},
    {"resources/皮肤/深色 主题/背景 图.png", 44 * KiB, 100},
    {"resources/皮肤/深色 主题/按钮 悬停.png", 5 * KiB, 100},
    {"resources/皮肤/深色 主题/主题.json", 690, 0},
    {"resources/extra files/read me.txt", 900, 0},
    {"resources/extra files/empty file.txt", 0, 0},
};

const char *const kLocales[] = {
    "am", "ar", "bg",  "bn", "ca", "cs", "da", "de", "el",    "en-GB", "en-US", "es",    "es-419", "et",
    "fa", "fi", "fil", "fr", "gu", "he", "hi", "hr", "hu",    "id",    "it",    "ja",    "kn",     "ko",
    "lt", "lv", "ml",  "mr", "ms", "nb", "nl", "pl", "pt-BR", "pt-PT", "ro",    "ru",    "sk",     "sl",
    "sr", "sv", "sw",  "ta", "te", "th", "tr", "uk", "ur",    "vi",    "zh-CN", "zh-TW", "af",
};

// A node module. Every package gets the same five base files from addPackage; the fields below add
// the rest.
struct Package
{
    const char *name;
    // How many names to take from the front of kLibFiles. It must not exceed the 14 entries there,
    // which systeminformation uses up.
    int libFiles;
    // Adds one binary, build/Release/<name>.node.
    bool native;
};

const Package kPackages[] = {
    {"bindings", 2, false},
    {"debug", 4, false},
    {"electron-log", 8, false},
    {"ffi-napi", 6, true},
    {"file-uri-to-path", 1, false},
    {"iconv-lite", 10, false},
    {"ms", 0, false},
    {"node-addon-api", 5, false},
    {"ref-napi", 4, true},
    {"ref-struct-di", 3, false},
    {"safer-buffer", 2, false},
    {"semver", 12, false},
    {"sqlite3", 7, true},
    {"get-uri", 3, false},
    {"systeminformation", 14, true},
};

// Packages take a prefix of this list, so its order matters: file-uri-to-path, with 1, gets only
// utils.js. Reordering changes which files the smaller packages contain.
const char *const kLibFiles[] = {
    "utils.js",  "parser.js", "types.js",   "constants.js", "errors.js", "stream.js", "buffer.js",
    "format.js", "common.js", "browser.js", "node.js",      "compat.js", "range.js",  "validate.js",
};

// Ends in a slash because package names and .bin are appended directly.
const QString kModules = QStringLiteral("resources/app.asar.unpacked/node_modules/");

// A text file whose size the path decides, within [low, high].
bool addText(SampleTree &tree, const QString &path, qint64 low, qint64 high)
{
    // The size comes from a Random of its own. addFile seeds another from the same path, so
    // drawing a size here does not shift the content sequence.
    return tree.addFile(path, Random(path.toUtf8()).between(low, high), 0);
}

bool addFixedFiles(SampleTree &tree)
{
    for (const Blob &blob : kFixedFiles) {
        // The table holds UTF-8 bytes, and some paths are Chinese, so they must be decoded as
        // UTF-8 and not as Latin-1.
        if (!tree.addFile(QString::fromUtf8(blob.path), blob.size, blob.binaryPercent))
            return false;
    }
    return true;
}

bool addLocales(SampleTree &tree)
{
    for (const char *locale : kLocales) {
        const QString path = QStringLiteral("locales/%1.pak").arg(QLatin1String(locale));
        // 64 KiB is 16 blocks, of which 5 percent is 0.8 on average, so a pack may well hold no
        // random block at all.
        if (!tree.addFile(path, Random(path.toUtf8()).between(16 * KiB, 64 * KiB), 5))
            return false;
    }
    return true;
}

// Stops at the first failure, because each && and the loop condition test ok. The tree's error
// text therefore still describes the step that failed.
bool addPackage(SampleTree &tree, const Package &package)
{
    const QString dir = kModules + QLatin1String(package.name) + QLatin1Char('/');
    bool ok = addText(tree, dir + QStringLiteral("package.json"), 400, 2000)
              && addText(tree, dir + QStringLiteral("README.md"), 2 * KiB, 12 * KiB)
              && tree.addFile(dir + QStringLiteral("LICENSE"), 1070, 0)
              && addText(tree, dir + QStringLiteral("index.js"), 200, 5 * KiB)
              && tree.addFile(dir + QStringLiteral(".npmignore"), 0, 0);
    // With libFiles 0, as for ms, not even the lib directory appears, since directories come into
    // being with their first file.
    for (int i = 0; ok && i < package.libFiles; ++i)
        ok = addText(tree, dir + QStringLiteral("lib/") + QLatin1String(kLibFiles[i]), 800, 24 * KiB);
    if (ok && package.native) {
        const QString path = dir + QStringLiteral("build/Release/%1.node").arg(QLatin1String(package.name));
        ok = tree.addFile(path, Random(path.toUtf8()).between(60 * KiB, 220 * KiB), 100);
    }
    return ok;
}

bool addModules(SampleTree &tree)
{
    for (const Package &package : kPackages) {
        if (!addPackage(tree, package))
            return false;
    }
    // No file goes into .bin, so it has to be created explicitly. It gives the sample an empty
    // directory.
    return tree.addDir(kModules + QStringLiteral(".bin"));
}

// Needs three sources in the order of the usage line; main checks the argument count before
// calling it.
bool addPrograms(SampleTree &tree, const QStringList &programs)
{
    return tree.addProgram(QStringLiteral("zelto.exe"), programs.at(0))
           && tree.addProgram(QStringLiteral("zeltoSdk.exe"), programs.at(1))
           && tree.addProgram(QStringLiteral("Uninstall.exe"), programs.at(2));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = Platform::commandLineArguments(argc, argv);
    // The list starts with OUTDIR, not with the program's name, hence 4 and not 5.
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: tarvik-sample OUTDIR ZELTO_EXE ZELTOSDK_EXE UNINSTALL_EXE\n";
        return 2;
    }
    SampleTree tree(args.at(0));
    // The order matters at both ends. reset deletes whatever is in OUTDIR, so it comes first;
    // finish comes last, because adding an entry later would renew its directory's modification
    // time.
    if (tree.reset() && addPrograms(tree, args.mid(1)) && addFixedFiles(tree) && addLocales(tree) && addModules(tree)
        && tree.finish())
        return 0;
    QTextStream err(stderr);
    // The error text may contain a Chinese path, which the locale's codec might not be able to
    // write.
    err.setCodec("UTF-8");
    err << "tarvik-sample: " << tree.errorString() << '\n';
    return 1;
}

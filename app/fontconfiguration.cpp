#include "fontconfiguration.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace FontConfiguration {

namespace {

// The one line of the system's fonts.conf that reads all of conf.d; conf.d is
// read here file by file instead.
constexpr char kConfDInclude[] = "<include ignore_missing=\"yes\">conf.d</include>";

// A file name fontconfig resolves against the configuration's folder, as it
// resolves its own includes; empty when there is none.
QString configFile(FcConfig *config, const char *name)
{
    FcChar8 *path = FcConfigGetFilename(config, reinterpret_cast<const FcChar8 *>(name));
    if (!path)
        return QString();
    const QString file = QFile::decodeName(reinterpret_cast<const char *>(path));
    FcStrFree(path);
    return file;
}

bool parseFile(FcConfig *config, const QString &file)
{
    return FcConfigParseAndLoad(
        config, reinterpret_cast<const FcChar8 *>(QFile::encodeName(file).constData()), FcTrue);
}

} // namespace

bool readsRuleFile(QStringView fileName)
{
    if (fileName.size() < 2 || !fileName[0].isDigit() || !fileName[1].isDigit() ||
        !fileName.endsWith(u".conf"))
        return false;
    // Fontconfig's own files that read the user's fonts.conf and the machine's local.conf.
    if (fileName == u"50-user.conf" || fileName == u"51-local.conf")
        return true;
    const int number = fileName.left(2).toInt();
    return number <= 19 || (number >= 70 && number <= 79);
}

Config loadWithoutFamilyRules()
{
    Config config(FcConfigCreate());
    if (!config)
        return nullptr;

    // The system's own file, for its font and cache folders and its few rules.
    const QString mainFile = configFile(config.get(), nullptr);
    QFile file(mainFile);
    if (mainFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray text = file.readAll();
    const qsizetype include = text.indexOf(kConfDInclude);
    if (include < 0 || text.indexOf(kConfDInclude, include + 1) >= 0)
        return nullptr;
    text.remove(include, qsizetype(sizeof kConfDInclude - 1));
    if (!FcConfigParseAndLoadFromMemory(
            config.get(), reinterpret_cast<const FcChar8 *>(text.constData()), FcTrue))
        return nullptr;

    // conf.d in fontconfig's order (by name), less the family rules.
    const QString folder = configFile(config.get(), "conf.d");
    if (!folder.isEmpty()) {
        const QDir ruleFiles(folder);
        for (const QString &name : ruleFiles.entryList(QDir::Files, QDir::Name)) {
            if (readsRuleFile(name) && !parseFile(config.get(), ruleFiles.filePath(name)))
                return nullptr;
        }
    }

    if (!FcConfigBuildFonts(config.get()))
        return nullptr;
    return config;
}

bool install()
{
    for (const char *variable : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT"}) {
        if (qEnvironmentVariableIsSet(variable))
            return false;
    }
    const Config config = loadWithoutFamilyRules();
    // Fontconfig keeps a reference of its own to its current configuration.
    return config && FcConfigSetCurrent(config.get());
}

} // namespace FontConfiguration

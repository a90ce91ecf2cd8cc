/*
 * Walks the arguments once, in order, logging each before acting on it. Silent, start and refusal
 * go into the returned options, while the install path and the log are changed directly in the
 * objects passed in.
 */
#include "commandline.h"

#include "installerinfo.h"
#include "log.h"

namespace {

const QString kSilent = QStringLiteral("/VERYSILENT");
const QString kStart = QStringLiteral("/START");
const QString kDir = QStringLiteral("/DIR=");
const QString kDebug = QStringLiteral("/DEBUG");

} // namespace

StartOptions applyCommandLine(const QStringList &arguments, InstallerInfo &info, Log &log, const QSet<int> &undecodable)
{
    StartOptions options;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Numbered as in argv, where 0 is the program itself.
        log.write(__FILE__, __LINE__, "main", QStringLiteral("命令行参数（%1）：").arg(i + 1) + argument);
        if (argument == kSilent) {
            options.silent = true;
        } else if (argument == kStart) {
            // Recorded even without the silent switch; combining the two is left to the caller.
            options.start = true;
        } else if (argument.startsWith(kDir) && undecodable.contains(i)) {
            // Nothing after this argument is read, but switches before it have taken effect.
            // undecodable counts from 0, so its position 2 is logged as argument 3.
            options.refusal = QStringLiteral("安装路径不是有效的UTF-8文本（%1）").arg(argument.mid(kDir.size()));
            log.write(__FILE__, __LINE__, "main", options.refusal);
            return options;
        } else if (argument.startsWith(kDir)) {
            // The last one wins, as each replaces the path set before.
            info.setInstallPath(argument.mid(kDir.size()));
        } else if (argument == kDebug) {
            log.open();
            log.write(__FILE__, __LINE__, "main", QStringLiteral("日志初始化成功"));
        }
    }
    return options;
}

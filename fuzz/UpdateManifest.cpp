// The update manifest as the check reads it: the parser, every value it answers, the
// version comparison and the manifest's log line.
#include "FuzzSupport.h"

#include "core/updater/Checker.h"
#include "core/updater/JsonParser.h"
#include "quillon/BuildInfo.h"

#include <obs.h>

#include <cstdarg>

namespace {

void noLog(int, const char *, va_list, void *) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::init(argc, argv, fuzz::App::Core);
    base_set_log_handler(noLog, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    updater::JsonParser parser;
    parser.parse(body);
    if (!parser.failed) {
        for (const char *key : {"version", "downloadUrl", "upgradeTip", "upgradeType", "channelId"})
            parser.value(QLatin1String(key));
        updater::Checker::compare(QLatin1String(BuildInfo::kVersion), parser.value(QStringLiteral("version")));
        parser.value(QStringLiteral("upgradeType")).toInt();
    }
    updater::JsonParser::forLog(body);
    return 0;
}

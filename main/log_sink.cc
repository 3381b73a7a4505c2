#include "main/log_sink.h"

#include <QDebug>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessel/tessel.h"

namespace {

struct LevelInfo {
  int level;
  const char* prefix;
  int tessel_level;
};

constexpr LevelInfo kLevels[] = {
    {10, "error:", 2}, {20, "warning:", 3}, {30, "info:", 4}, {40, "debug:", 5}};

// Qt's debug and info lines are for a developer's terminal; warnings and
// errors (Qt's own among them) still reach standard error.
void QuietMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
  fprintf(stderr, "%s\n", line.constData());
  fflush(stderr);
}

}  // namespace

bool DebugOptionSet(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--debug") == 0) return true;
  }
  const char* value = std::getenv("QNCHAT_DEBUG");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void ConfigureLogOutput(bool debug) {
  qInstallMessageHandler(debug ? nullptr : QuietMessageHandler);
  if (CD) CD->logger()->setMaxLevel(debug ? tsl::kDebug : tsl::kInfo);
}

void AppLogSink(int level, const char* format, va_list args, void*) {
  const LevelInfo* info = nullptr;
  for (const auto& candidate : kLevels)
    if (candidate.level == level) info = &candidate;
  if (!info) return;
  char text[4096];
  vsnprintf(text, sizeof(text), format, args);
  // Errors and warnings travel as Qt warnings, so a terminal still shows them
  // when the debug stream is kept quiet (ConfigureLogOutput).
  if (level <= 20)
    qWarning().noquote() << info->prefix << text;
  else
    qDebug().noquote() << info->prefix << text;
  if (CD) {
    const std::string now = CD->time()->formatNow("%m%d-%H:%M:%S");
    CD->logger()->write(info->tessel_level, "core", "%s\t%s\n", now.c_str(), text);
  }
}

void ReportLastError(const char* prefix) {
  const int code = errno;
  qWarning().noquote() << prefix << code << strerror(code);
}

// The application's log sink: every line to Qt's message stream with its
// level prefix (errors and warnings as Qt warnings, the rest as debug lines)
// and to the support library's logger under the tag "core".
#pragma once

#include <cstdarg>

// Installed with SetLogSink at start-up; context unused.
void AppLogSink(int level, const char* format, va_list args, void* context);

// The debug option: "--debug" among the arguments, or QNCHAT_DEBUG set to
// anything but "" or "0".
bool DebugOptionSet(int argc, char** argv);

// The program's outputs for the debug option, set once at start-up before
// other threads log (main thread). Without it the log file keeps errors,
// warnings and info lines, and the terminal gets only Qt's warnings and
// errors: the debug stream (where every log line is echoed) stays quiet.
// With it the file keeps debug lines too and the debug stream reaches
// standard error.
void ConfigureLogOutput(bool debug);

// Writes prefix, errno and its system text to the Qt debug stream.
void ReportLastError(const char* prefix);

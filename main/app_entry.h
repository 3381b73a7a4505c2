// The program's start-up sequence, in order: elevation check and hand-over,
// the single-instance lock, the support library, hooks and log sink, then
// RunApplication.
#pragma once

#include <functional>

class ChatApp;
class QLocale;
class QString;
class QWidget;

// Makes the program's main window for the application object; the executable
// passes the real window's maker (the shell itself does not know the window).
using MainWindowMaker = std::function<QWidget*(ChatApp* app)>;

// The process entry; returns the exit code. Without a maker the application
// shows its placeholder window.
int AppMain(int argc, char** argv, MainWindowMaker maker = {});

// The second stage: application information, the application object, Qt's
// own Chinese texts, the default font and the Qt event loop.
int RunApplication(int argc, char** argv, const MainWindowMaker& maker = {});

// The catalogue of Qt's own texts (standard buttons, the file chooser) for a
// locale: Traditional Chinese for zh_TW, zh_HK, zh_MO and the Hant script,
// Simplified Chinese for every other locale, C and English included, since
// the program's own texts are Simplified Chinese and a window should speak
// one language.
QString QtTranslationName(const QLocale& locale);

// Loads that catalogue for the system locale from Qt's translations folder
// into the running application. GUI thread, once the application exists.
// False (and a log line) when the catalogue is missing; the texts stay
// English then.
bool InstallQtTranslations();

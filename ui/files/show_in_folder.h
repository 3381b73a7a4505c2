// Handing a local file to the desktop: open it with its default program, or
// show it selected in the desktop's file manager. GUI thread.
#pragma once

#include <QString>

class QObject;

// Opens path with the program the desktop associates with it.
void OpenWithDesktop(const QString& path);

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus) to show path selected in its folder; without one, or when it
// refuses, the folder opens in the default program. The answer is awaited
// on context's thread and dropped with context.
void ShowFileInFolder(const QString& path, QObject* context);

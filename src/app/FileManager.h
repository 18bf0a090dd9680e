#pragma once

#include <QString>

namespace FileManager {

// Asks the desktop's file manager to open a window with `path` selected
// (org.freedesktop.FileManager1.ShowItems on the session bus). When no file
// manager answers, the folder itself is opened with the desktop's default
// handler. Returns at once; the outcome is left to the desktop.
void reveal(const QString& path);

} // namespace FileManager

#pragma once

#include <QString>

#include <functional>

namespace FileManager {

// Asks the desktop's file manager to open a window with `path` selected
// (org.freedesktop.FileManager1.ShowItems on the session bus). When no file
// manager answers, the folder itself is opened with the desktop's default
// handler. Returns at once. A path that does not exist is not handed on:
// `failed` is called at once with "Folder not found"; it is called, later,
// with "No file manager is available" when no file manager answers and
// the desktop has no opener (xdg-open) that takes it.
void reveal(const QString& path, std::function<void(const QString& error)> failed = {});

} // namespace FileManager

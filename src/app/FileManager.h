#pragma once

#include <QString>

#include <functional>

namespace FileManager {

// Asks the desktop's file manager to open a window with `path` selected
// (org.freedesktop.FileManager1.ShowItems on the session bus). When no file
// manager answers, the folder itself is opened with the desktop's default
// handler. Returns at once. A path that does not exist is not handed on:
// `failed` is called at once with "Folder not found"; it is also called,
// later, when neither the file manager nor the default handler takes it.
void reveal(const QString& path, std::function<void(const QString& error)> failed = {});

} // namespace FileManager

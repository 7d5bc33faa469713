// Where the updater keeps its files: "<app data>/tessary", owner-only (folder 0700, files 0600).
#pragma once

#include <QString>

#include <cstdint>

namespace tallowmark {

QString updateFilesDirectory();
// Creates the folder and its missing parents and makes the folder itself 0700, also when it
// existed with wider access.
void makePrivateDirectory(const QString &folder);
// Flushes the entries of the file's folder (a rename or removal in it) to disk.
void syncDirectoryOf(const QString &file);
std::int64_t currentMicroseconds();

} // namespace tallowmark

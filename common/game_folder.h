#pragma once

#include <QString>
#include <functional>

// The check that a game folder really holds its game, shared by camera and
// viewer. Pure logic: whether a file exists and the folder dialog are asked
// of the caller.
namespace vek {

enum class FolderAnswer {
    Ok,        // folder holds the chosen folder, ending with a separator
    Cancel,    // the user cancelled
    NoDialog,  // no dialog can be shown (headless): the folder stays as it is
};

// True when path names an existing file.
using FileTest = std::function<bool(const QString& path)>;
// The folder dialog: starts at folder and accepts only a folder holding
// requiredFile (any folder when requiredFile is empty).
using FolderDialog = std::function<FolderAnswer(const QString& requiredFile, QString& folder)>;

// While folder + program (plain concatenation) is not an existing file, asks
// for a folder: OK takes the chosen one and checks again, Cancel empties
// folder, NoDialog leaves it as it is.
void EnsureGameFolder(const QString& program, QString& folder, const FileTest& isFile,
                      const FolderDialog& ask);

}  // namespace vek

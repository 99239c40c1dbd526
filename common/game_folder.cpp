/*
 * Asks for a folder again and again until folder plus program names an existing file, the user
 * cancels, or no dialog can be shown.
 */
#include "common/game_folder.h"

#include "common/paths.h"

namespace vek {

void EnsureGameFolder(const QString& program, QString& folder, const FileTest& isFile,
                      const FolderDialog& ask) {
    for (;;) {
        const QString path = JoinPath({folder, program});
        if (!path.isEmpty() && isFile(path)) return;
        QString chosen = folder;
        // The dialog edits a copy, so a cancelled choice never reaches folder; with no dialog
        // function the answer counts as Cancel.
        switch (ask ? ask(program, chosen) : FolderAnswer::Cancel) {
            case FolderAnswer::Ok:
                folder = chosen;
                break;
            case FolderAnswer::Cancel:
                folder.clear();
                return;
            case FolderAnswer::NoDialog:
                return;
        }
    }
}

}  // namespace vek

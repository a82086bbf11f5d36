// Deleting a book from a screen: the book leaves the list at once, and a
// toast offers to undo it while the deletion waits; only then are the book,
// its notes, position and indexes removed.
import { errorMessage } from '../shared/errorText'
import { translate } from '../shared/i18n'
import { useToast } from '../shared/toast'
import { useLibraryStore } from './libraryStore'

/** How long a deleted book can still be brought back. */
export const DELETE_UNDO_MS = 6000

export function useBookDeletion() {
  const library = useLibraryStore()
  const toast = useToast()
  return async function deleteWithUndo(bookId: string, texts: { deleted: string; failed: string }): Promise<void> {
    const pending = library.deleteBookAfter(bookId, DELETE_UNDO_MS)
    const shown = toast.withAction(
      'success',
      translate(texts.deleted),
      { label: translate('library.bookMenu.undo'), onAction: pending.undo },
      // Shown until the deletion is done or undone, not for a time of its own.
      0,
    )
    try {
      await pending.settled
    } catch (err) {
      toast.error(errorMessage(err) || translate(texts.failed))
    } finally {
      shown.close()
    }
  }
}

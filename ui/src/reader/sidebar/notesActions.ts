// What the notes sidebar does with annotations: refresh, copy, cite, save a
// note, delete one, delete many. Each reports its outcome as a toast; a
// failure shows its own message when it has one, else the given fallback.
import { errorCodeText, errorMessage } from '../../shared/errorText'
import type { ReaderAnnotation } from '../../services/reader/types'
import type { Translate } from './notesList'

export interface NotesStore {
  refreshAnnotations(): Promise<void>
  updateNote(id: string, text: string): Promise<unknown>
  deleteAnnotation(id: string): Promise<void>
}

export interface NotesEnv {
  store: NotesStore
  t: Translate
  toast: { success(text: string): unknown; error(text: string): unknown }
  writeClipboard(text: string): Promise<void>
  confirm(text: string): boolean
}

function failureText(err: unknown, fallback: string): string {
  return errorCodeText(errorMessage(err)) || fallback
}

export function createNotesActions(env: NotesEnv) {
  const { store, t, toast } = env

  async function refresh(): Promise<void> {
    try {
      await store.refreshAnnotations()
      toast.success(t('reader.notes.toast.refreshed'))
    } catch (err) {
      toast.error(failureText(err, t('reader.notes.toast.refreshFailed')))
    }
  }

  /** Puts a text on the clipboard; nothing happens for an empty text. */
  async function copy(text: string): Promise<boolean> {
    if (!text) return false
    try {
      await env.writeClipboard(text)
      toast.success(t('reader.selection.copied'))
      return true
    } catch (err) {
      toast.error(failureText(err, t('reader.selection.copyFailed')))
      return false
    }
  }

  /** Saves a non-blank note text; answers whether it was saved. */
  async function saveNote(id: string, text: string): Promise<boolean> {
    if (!text.trim()) return false
    try {
      await store.updateNote(id, text)
      toast.success(t('reader.notes.toast.saved'))
      return true
    } catch (err) {
      toast.error(failureText(err, t('reader.annotation.noteSaveFailed')))
      return false
    }
  }

  async function remove(id: string): Promise<boolean> {
    try {
      await store.deleteAnnotation(id)
      toast.success(t('reader.notes.toast.deleted'))
      return true
    } catch (err) {
      toast.error(failureText(err, t('reader.notes.toast.deleteFailed')))
      return false
    }
  }

  /**
   * Asks once with the number of items, then deletes them one after the
   * other. `beforeDelete` runs after the confirmation (the sidebar closes an
   * editor open on one of them). Answers whether everything was deleted.
   */
  async function removeMany(
    items: readonly ReaderAnnotation[],
    confirmKey: 'reader.notes.bulk.confirmDeleteSelected' | 'reader.notes.bulk.confirmDeleteAll',
    beforeDelete: (ids: Set<string>) => void = () => {},
  ): Promise<boolean> {
    if (items.length === 0) return false
    if (!env.confirm(t(confirmKey, { count: items.length }))) return false
    const ids = items.map((a) => a.id)
    beforeDelete(new Set(ids))
    try {
      for (const id of ids) await store.deleteAnnotation(id)
    } catch (err) {
      toast.error(failureText(err, t('reader.notes.toast.deleteFailed')))
      return false
    }
    toast.success(t('reader.notes.toast.deleted'))
    return true
  }

  return { refresh, copy, saveNote, remove, removeMany }
}

// The reader preference record as the reader screen edits it: loaded once,
// brought into shape on every change, and saved 250 ms after the last one.
// The reader store applies it to the engine and the palette.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { services } from '../services'
import { defaultPreferences, normalizePreferences } from '../services/reader/preferences'
import type { ReaderPreferences } from '../services/reader/types'

export const PREFERENCE_SAVE_DELAY_MS = 250

export const useReaderPreferencesStore = defineStore('readerPreferences', () => {
  const preferences = ref<ReaderPreferences>(defaultPreferences())
  const preferencesReady = ref(false)
  const preferencesLoading = ref(false)
  const highlightPresetId = computed(() => preferences.value.highlightPresetId || 'sunrise')
  const highlightMode = computed(() => preferences.value.highlightMode || 'marker')

  let saveTimer: ReturnType<typeof setTimeout> | null = null

  function cancelSave() {
    if (saveTimer !== null) clearTimeout(saveTimer)
    saveTimer = null
  }

  /** Reads the stored record, then runs `applied` (still counted as loading); one load at a time. */
  async function load(applied: () => Promise<void>) {
    if (preferencesLoading.value) return
    preferencesLoading.value = true
    try {
      preferences.value = normalizePreferences(await services.readerPreferences.getPreferences().catch(() => null))
      preferencesReady.value = true
      await applied()
    } finally {
      preferencesLoading.value = false
    }
  }

  function change(patch: Partial<ReaderPreferences>) {
    preferences.value = normalizePreferences({ ...preferences.value, ...patch })
  }

  function scheduleSave() {
    cancelSave()
    saveTimer = setTimeout(() => {
      saveTimer = null
      void services.readerPreferences.setPreferences({ ...preferences.value }).catch(() => {})
    }, PREFERENCE_SAVE_DELAY_MS)
  }

  /** Drops a pending save and takes the stored defaults. */
  async function reset() {
    cancelSave()
    preferences.value = normalizePreferences(await services.readerPreferences.reset())
  }

  return { preferences, preferencesReady, preferencesLoading, highlightPresetId, highlightMode, load, change, scheduleSave, reset }
})

// Flashcard review of the user's own notes: the due count, one review session
// of up to ten cards, the answers and the forget-streak prompt, with the usage
// events of each step.
import { defineStore } from 'pinia'
import { dayKey, services } from '../services'
import type { RoamQueueItemDto } from '../services/types'
import { readBookToc } from './bookToc'
import { buildTocLabels, tocLabel, type TocLabels } from './tocLabels'

export const DAILY_LIMIT = 10
export const FORGET_THRESHOLD = 3

export type RoamAction = 'remember' | 'forget' | 'skip'

const GRADES: Record<RoamAction, number | null> = { remember: 4, forget: 2, skip: null }

function newSessionId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  } catch {
    /* fall through */
  }
  return `${Date.now()}-${Math.floor(Math.random() * 0xffffffff).toString(16)}`
}

function track(name: string, payload: Record<string, unknown>) {
  void services.analytics.track(name, payload).catch(() => undefined)
}

// Kept for the application run, across sessions.
let muteForgetPromptDay: string | null = null

export const useRoamStore = defineStore('roam', {
  state: () => ({
    overview: { dueCount: 0 },
    queue: [] as RoamQueueItemDto[],
    loading: false,
    overlayOpen: false,
    sessionId: null as string | null,
    sessionStartedAt: null as number | null,
    currentIndex: 0,
    actions: {} as Record<string, RoamAction>,
    revealed: {} as Record<string, true>,
    impressions: {} as Record<string, number>,
    forgetStreak: 0,
    forgetPromptOpen: false,
    muteDay: null as string | null,
    tocLabels: {} as Record<string, TocLabels>,
    tocLoading: {} as Record<string, true>,
  }),
  getters: {
    current: (s): RoamQueueItemDto | null => s.queue[s.currentIndex] ?? null,
    total: (s) => s.queue.length,
    rememberedCount: (s) => Object.values(s.actions).filter((a) => a === 'remember').length,
    forgotCount: (s) => Object.values(s.actions).filter((a) => a === 'forget').length,
    skippedCount: (s) => Object.values(s.actions).filter((a) => a === 'skip').length,
  },
  actions: {
    async loadOverview() {
      try {
        this.overview = await services.roam.getOverview()
      } catch {
        /* the previous count stays */
      }
    },

    async openOverlay() {
      if (this.overlayOpen) return
      this.overlayOpen = true
      this.queue = []
      this.currentIndex = 0
      this.actions = {}
      this.revealed = {}
      this.impressions = {}
      this.forgetStreak = 0
      this.forgetPromptOpen = false
      this.muteDay = muteForgetPromptDay
      this.sessionId = newSessionId()
      this.sessionStartedAt = Date.now()
      track('roam_session_start', { session_id: this.sessionId, due_count: this.overview.dueCount, max_limit: DAILY_LIMIT })
      await this.refreshQueue()
    },

    closeOverlay() {
      if (this.sessionId && this.sessionStartedAt !== null) {
        track('roam_session_end', {
          session_id: this.sessionId,
          duration_ms: Math.max(0, Date.now() - this.sessionStartedAt),
          reviewed_count: Object.keys(this.actions).length,
          remembered_count: this.rememberedCount,
          forgot_count: this.forgotCount,
          skipped_count: this.skippedCount,
        })
      }
      this.overlayOpen = false
      this.forgetPromptOpen = false
      this.sessionId = null
      this.sessionStartedAt = null
    },

    async refreshQueue() {
      if (this.loading) return
      this.loading = true
      try {
        this.queue = await services.roam.listQueue(DAILY_LIMIT)
        this.currentIndex = 0
        for (const id of new Set(this.queue.map((c) => c.bookId).filter(Boolean))) void this.ensureBookTocLoaded(id)
      } catch {
        /* the layer shows the empty state */
      } finally {
        this.loading = false
      }
    },

    async ensureBookTocLoaded(bookId: string) {
      if (!bookId || this.tocLabels[bookId] || this.tocLoading[bookId]) return
      this.tocLoading[bookId] = true
      try {
        // Every card is opened with the EPUB engine, as the reader assistant does.
        const entries = await readBookToc({ id: bookId, format: 'epub' }, 'tolvanIndexer')
        if (entries) this.tocLabels[bookId] = buildTocLabels(entries)
      } catch {
        /* no labels for this book */
      } finally {
        delete this.tocLoading[bookId]
      }
    },

    getChapterLabel(bookId: string, chapterKey: string | null): string | null {
      return tocLabel(this.tocLabels[bookId], chapterKey)
    },

    positionOf(cardId: string): number | null {
      const i = this.queue.findIndex((c) => c.annotationId === cardId)
      return i < 0 ? null : i
    },

    markImpression(cardId: string) {
      if (this.impressions[cardId] !== undefined) return
      const card = this.queue.find((c) => c.annotationId === cardId)
      if (!card) return
      this.impressions[cardId] = Date.now()
      track('roam_card_impression', {
        session_id: this.sessionId,
        card_id: cardId,
        book_id: card.bookId,
        due_day: card.dueDay,
        position_index: this.positionOf(cardId),
        queue_len: this.queue.length,
      })
    },

    /**
     * Answers a card once. A failed command makes the card answerable again and
     * rethrows, so the layer can say so. Answers the time since the card was shown.
     */
    async applyAction(cardId: string, action: RoamAction): Promise<number | null> {
      if (this.actions[cardId]) return null
      const card = this.queue.find((c) => c.annotationId === cardId)
      if (!card) return null
      this.actions[cardId] = action
      const shownAt = this.impressions[cardId]
      const elapsed = shownAt === undefined ? 0 : Math.max(0, Date.now() - shownAt)
      track('roam_card_action', {
        session_id: this.sessionId,
        card_id: cardId,
        action,
        grade: GRADES[action],
        elapsed_ms_from_impression: elapsed,
        due_before: card.dueDay,
        position_index: this.positionOf(cardId),
        queue_len: this.queue.length,
      })
      try {
        await services.roam.applyAction({ annotationId: card.annotationId, action, sessionId: this.sessionId })
      } catch (err) {
        delete this.actions[cardId]
        throw err
      }
      if (action === 'forget') {
        this.forgetStreak += 1
        if (this.forgetStreak >= FORGET_THRESHOLD && this.muteDay !== dayKey(Date.now())) {
          this.forgetPromptOpen = true
          track('roam_forget_streak_prompt_shown', {
            session_id: this.sessionId,
            streak_count: this.forgetStreak,
            threshold: FORGET_THRESHOLD,
          })
        }
      } else {
        this.forgetStreak = 0
      }
      if (action === 'skip') {
        this.nextCard(true)
        return null
      }
      this.revealed[cardId] = true
      track('roam_card_reveal_idea', { session_id: this.sessionId, card_id: cardId, action_before: action })
      return elapsed
    },

    reveal(cardId: string) {
      this.revealed[cardId] = true
    },
    isRevealed(cardId: string): boolean {
      return !!this.revealed[cardId]
    },
    getAction(cardId: string): RoamAction | null {
      return this.actions[cardId] ?? null
    },

    nextCard(force = false) {
      const card = this.current
      if (!card) return
      if (!force && !this.actions[card.annotationId]) return
      if (this.currentIndex < this.queue.length - 1) this.currentIndex += 1
    },
    prevCard() {
      if (this.currentIndex > 0) this.currentIndex -= 1
    },

    muteForgetPromptToday() {
      muteForgetPromptDay = dayKey(Date.now())
      this.muteDay = muteForgetPromptDay
      this.forgetPromptOpen = false
      track('roam_forget_streak_prompt_action', { session_id: this.sessionId, action: 'dont_show_today' })
    },
    dismissForgetPrompt() {
      this.forgetPromptOpen = false
      track('roam_forget_streak_prompt_action', { session_id: this.sessionId, action: 'dismiss' })
    },
    acceptForgetPromptEdit() {
      this.forgetPromptOpen = false
      track('roam_forget_streak_prompt_action', { session_id: this.sessionId, action: 'edit_idea' })
    },

    async updateIdea(cardId: string, text: string) {
      const card = this.queue.find((c) => c.annotationId === cardId)
      if (!card) return
      const noteText = text.trim()
      const before = card.noteText ?? ''
      const saved = await services.reader.updateNoteText({ annotationId: cardId, noteText })
      card.noteText = saved?.noteText ?? ''
      track('roam_idea_edit', {
        session_id: this.sessionId,
        card_id: cardId,
        delta_len: noteText.length - before.length,
        after_forget_prompt: this.forgetStreak >= FORGET_THRESHOLD,
      })
    },
  },
})
